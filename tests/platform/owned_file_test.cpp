// Settings and state files as OpenSSH checks ~/.ssh: each way another account could have
// written or placed the file is refused, naming the file and the cause; the user's own files,
// also through links that stay in the home, are opened.

#include "platform/owned_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/hostile_files.h"
#include "tests/support/other_account.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using nuvarel::test_support::HostileFiles;
using nuvarel::test_support::OtherAccount;
using nuvarel::test_support::TempFolder;
using nuvarel::test_support::Watchdog;

constexpr char kContent[] = "keepLines = 7\n";

// A home with the settings folder, and a folder of another account outside it.
struct Layout {
  // Both folders are held by reference, so a Layout must not outlive them.
  const TempFolder& home;
  const TempFolder& outside;
  uid_t other;

  std::string settingsFolder() const { return home.file(".config/nuvarel"); }
  std::string settingsFile() const { return settingsFolder() + "/ZovaPavonet.conf"; }
  // A file with the content, owned by `owner`, at `mode`.
  void write(const std::string& path, uid_t owner, mode_t mode) const {
    std::ofstream(path) << kContent;
    // The group stays as it is (-1). The mode is set afterwards with chmod, which ignores the
    // umask, so the file has exactly the mode the case names.
    ASSERT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  void own(const std::string& path, uid_t owner) const {
    // lchown changes a symbolic link itself and not the file it points to.
    ASSERT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
  }
  void link(const std::string& target, const std::string& at) const {
    // symlink() fails when the name is taken. remove_all deletes a folder with everything in it,
    // but of a link only the link.
    fs::remove_all(at);
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  }
};

struct Case {
  const char* name;
  std::function<void(const Layout&)> make;
  // Opened when empty; else the refusal names the settings file and holds this text, with
  // "HOME" and "OUTSIDE" standing for the folders.
  std::string refusal;
};

std::string expand(std::string text, const Layout& layout) {
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"HOME", layout.home.path()},
                                    {"OUTSIDE", layout.outside.path()},
                                    {"OTHER", std::to_string(layout.other)}}) {
    // Continues behind the inserted value, so a path that happens to contain the placeholder is
    // not replaced again without end. With uid 1001, "(uid OTHER)" becomes "(uid 1001)".
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), value);
      at += value.size();
    }
  }
  return text;
}

// Each entry changes a layout that would be accepted, so the refusal comes from that change alone.
// An entry with an empty refusal must still open.
const Case kCases[] = {
    {"the user's own, readable by others",
     [](const Layout& l) { ::chmod(l.settingsFolder().c_str(), 0755); }, ""},
    {"folder owned by another account", [](const Layout& l) { l.own(l.settingsFolder(), l.other); },
     "the folder HOME/.config/nuvarel belongs to another account (uid OTHER)"},
    {"the user's folder at 0777, the file another account's",
     [](const Layout& l) {
       ::chmod(l.settingsFolder().c_str(), 0777);
       // Folder and file are both wrong here; the expected text names the folder, so the folder
       // has to be judged before the file in it.
       l.write(l.settingsFile(), l.other, 0600);
     },
     "the folder HOME/.config/nuvarel can be written by others than its owner (mode 0777)"},
    {"file a symbolic link to another account's file",
     [](const Layout& l) {
       // Readable by everyone, so the refusal cannot come from a failed open. The link out of the
       // home is what gets named, not the owner of its target.
       l.write(l.outside.file("theirs.conf"), l.other, 0644);
       l.link(l.outside.file("theirs.conf"), l.settingsFile());
     },
     "the link HOME/.config/nuvarel/ZovaPavonet.conf leads out of the home folder HOME (to "
     "OUTSIDE/theirs.conf)"},
    {"file at 0666", [](const Layout& l) { ::chmod(l.settingsFile().c_str(), 0666); },
     "the file can be written by others than its owner (mode 0666)"},
    {"folder a symbolic link to another account's folder",
     [](const Layout& l) {
       l.write(l.outside.file("ZovaPavonet.conf"), l.other, 0644);
       l.link(l.outside.path(), l.settingsFolder());
     },
     "the link HOME/.config/nuvarel leads out of the home folder HOME (to OUTSIDE)"},
    {"file group-writable", [](const Layout& l) { ::chmod(l.settingsFile().c_str(), 0620); },
     "the file can be written by others than its owner (mode 0620)"},
    {"file another account's, in the user's folders",
     [](const Layout& l) { l.own(l.settingsFile(), l.other); },
     "the file belongs to another account (uid OTHER)"},
    {"the home itself writable by its group",
     [](const Layout& l) { ::chmod(l.home.path().c_str(), 0770); },
     "the folder HOME can be written by others than its owner (mode 0770)"},
    {"a folder above it another account's",
     [](const Layout& l) { l.own(l.home.file(".config"), l.other); },
     "the folder HOME/.config belongs to another account (uid OTHER)"},
    {"a link in the home to the user's own file (a dotfiles folder)",
     [](const Layout& l) {
       fs::create_directories(l.home.file("dotfiles/nuvarel"));
       // The file must move away before link() runs, because link() deletes the settings folder
       // with whatever is still in it.
       fs::rename(l.settingsFile(), l.home.file("dotfiles/nuvarel/ZovaPavonet.conf"));
       // A relative target counts from the folder that holds the link: from HOME/.config,
       // ../dotfiles/nuvarel is HOME/dotfiles/nuvarel.
       l.link("../dotfiles/nuvarel", l.settingsFolder());
     },
     ""},
    {"a link in the home to another account's file in the home",
     [](const Layout& l) {
       l.write(l.home.file("theirs.conf"), l.other, 0600);
       // From HOME/.config/nuvarel two steps up is HOME, so the link stays inside and the owner of
       // the target decides.
       l.link("../../theirs.conf", l.settingsFile());
     },
     "the file belongs to another account (uid OTHER)"},
    {"a relative link that climbs out of the home",
     [](const Layout& l) {
       l.write(l.outside.file("theirs.conf"), l.other, 0644);
       // Three steps up from HOME/.config/nuvarel is the folder above HOME. The path reaches the
       // other file only because both temporary folders lie side by side there.
       l.link("../../../" + fs::path(l.outside.path()).filename().string() + "/theirs.conf",
              l.settingsFile());
     },
     "it leads out of the home folder HOME"},
    {"a link that names itself",
     [](const Layout& l) { l.link("ZovaPavonet.conf", l.settingsFile()); },
     "too many symbolic links"},
    {"a FIFO in its place",
     [](const Layout& l) {
       // mkfifo fails on a name that exists. A plain open of a FIFO for reading would wait for a
       // writer, which is what the watchdog in the test guards against.
       fs::remove(l.settingsFile());
       ::mkfifo(l.settingsFile().c_str(), 0600);
     },
     "not a regular file"},
};

// Gives each test a folder that belongs to a second account. Handing files to another account
// needs root, and without such an account the tests fail and are not skipped. A failure in SetUp
// keeps the test body from running.
class OwnedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (other_.uid().empty()) GTEST_FAIL() << "these tests need a second account (run as root)";
    ASSERT_NE(other_.id(), ::geteuid());
    ASSERT_EQ(::chown(outside_.path().c_str(), other_.id(), static_cast<gid_t>(-1)), 0);
    // Others may read and enter the folder but not write to it, so its owner is the only ground
    // for a refusal.
    ASSERT_EQ(::chmod(outside_.path().c_str(), 0755), 0);
  }
  // The rules trust the account the test runs as and treat the given folder as its home.
  OwnedFileRules rules(const TempFolder& home) const { return {::geteuid(), home.path()}; }

  OtherAccount other_;
  TempFolder outside_;
};

TEST_F(OwnedFileTest, EachWayAnotherAccountCouldPlaceTheFileIsRefusedAndNamed) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so no change carries over to the next. The outside folder is
    // shared by all cases, which write the files they need there again.
    const TempFolder home;
    const Layout layout{home, outside_, other_.id()};
    fs::create_directories(layout.settingsFolder());
    ::chmod(home.file(".config").c_str(), 0700);
    ::chmod(layout.settingsFolder().c_str(), 0700);
    // The accepted starting point: folders at 0700 and the file at 0600, all the user's own. The
    // case changes it only after this.
    layout.write(layout.settingsFile(), ::geteuid(), 0600);
    c.make(layout);

    const Watchdog watchdog(c.name);
    const OwnedFileText read = readOwnedFile(layout.settingsFile(), 1 << 20, rules(home));
    if (c.refusal.empty()) {
      EXPECT_EQ(read.refusal, "");
      // value_or puts a printable text in place of a missing one, so a failure shows what was
      // read.
      EXPECT_EQ(read.text.value_or("(none)"), kContent);
    } else {
      EXPECT_FALSE(read.text);
      // A refusal must stay distinct from a missing file, or a caller could take a planted file
      // for no file at all.
      EXPECT_FALSE(read.missing);
      // The message starts with the path that was asked for, even when the cause is a folder above
      // it or a link.
      EXPECT_EQ(read.refusal, layout.settingsFile() + ": " + expand(c.refusal, layout));
    }
    // Whatever was checked, the folder that made it is writable again for the clean-up.
    ::chmod(home.path().c_str(), 0700);
  }
}

TEST_F(OwnedFileTest, AMissingFileIsMissingEvenBelowAFolderThatWouldBeRefused) {
  const TempFolder home;
  fs::create_directories(home.file("open"));
  ::chmod(home.file("open").c_str(), 0777);
  // A file missing in a folder open to all, a file whose folder is missing too, and an empty path:
  // all three count as missing, with no refusal.
  for (const std::string& path :
       {home.file("open/none.conf"), home.file("none/none.conf"), std::string()}) {
    const OwnedFile file = openOwnedFile(path, rules(home));
    EXPECT_TRUE(file.missing()) << path;
    EXPECT_EQ(file.refusal, "") << path;
    EXPECT_FALSE(file.file.fd);
  }
  // Below a file there is nothing either.
  std::ofstream(home.file("plain")) << kContent;
  // Here a regular file stands where a folder is needed. That too must be reported as missing and
  // not as a refusal.
  EXPECT_TRUE(openOwnedFile(home.file("plain/below"), rules(home)).missing());
}

// Outside the home (the agent's directory, a system folder) root's files and folders are
// trusted too, and root's sticky /tmp; another account's are not.
TEST_F(OwnedFileTest, OutsideTheHomeTheUserAndRootAreTrusted) {
  const TempFolder home;
  const TempFolder agentDirectory;  // under /tmp
  Layout layout{home, outside_, other_.id()};
  layout.write(agentDirectory.file("ZovaPavonet.conf"), ::geteuid(), 0644);
  EXPECT_TRUE(openOwnedFile(agentDirectory.file("ZovaPavonet.conf"), rules(home)).file.fd);
  EXPECT_TRUE(openOwnedFile("/etc/passwd", rules(home)).file.fd) << "root's, in root's folders";

  // The file is the user's own, but its folder is not. Whoever owns the folder can replace the
  // file, so the folder is what gets refused.
  layout.write(outside_.file("theirs.conf"), ::geteuid(), 0644);
  EXPECT_EQ(openOwnedFile(outside_.file("theirs.conf"), rules(home)).refusal,
            outside_.file("theirs.conf") + ": the folder " + outside_.path() +
                " belongs to another account (uid " + other_.uid() + ")");
  // The reverse case: the folder passes, and only the file's owner has changed.
  layout.own(agentDirectory.file("ZovaPavonet.conf"), other_.id());
  EXPECT_EQ(openOwnedFile(agentDirectory.file("ZovaPavonet.conf"), rules(home)).refusal,
            agentDirectory.file("ZovaPavonet.conf") +
                ": the file belongs to another account (uid " + other_.uid() + ")");
  ::chmod(agentDirectory.path().c_str(), 0775);
  // A new file that would pass by itself, so that only the folder's group write bit (0775) is left
  // to refuse.
  layout.write(agentDirectory.file("Pavonet.ini"), ::geteuid(), 0644);
  EXPECT_NE(
      openOwnedFile(agentDirectory.file("Pavonet.ini"), rules(home)).refusal.find("mode 0775"),
      std::string::npos);
  // Outside the home links are followed wherever the places they name pass.
  ::symlink("/etc/passwd", agentDirectory.file("passwd").c_str());
  ::chmod(agentDirectory.path().c_str(), 0700);
  // The folder has to be back at 0700 before this, or its mode would be refused before the link is
  // followed. The target is root's file in root's folders and passes.
  EXPECT_TRUE(openOwnedFile(agentDirectory.file("passwd"), rules(home)).file.fd);
}

TEST_F(OwnedFileTest, NoDeviceOrPipeIsOpenedWhereAFileIsExpected) {
  const TempFolder home;
  const HostileFiles hostile(home.path());
  for (const auto& [name, path] : hostile.paths()) {
    // One watchdog for each path, so an open that hangs is reported with the name of the file it
    // hung on.
    const Watchdog watchdog("opening the " + name);
    const OwnedFile file = openOwnedFile(path, rules(home));
    EXPECT_FALSE(file.file.fd) << name;
    EXPECT_NE(file.refusal, "") << name;
  }
}

}  // namespace
}  // namespace platform
