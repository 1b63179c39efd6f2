/*
 * Checks that files are opened only once known to be regular, with the size reported beside the
 * descriptor. The first test goes by path and separates absent files from refused ones; the second
 * splits locating from opening, so that a name changed between the two steps has no effect.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/hostile_files.h"
#include "tests/support/temp_folder.h"

namespace {

using nuvarel::test_support::HostileFiles;
using nuvarel::test_support::TempFolder;
using nuvarel::test_support::Watchdog;

TEST(RegularFile, OpensRegularFilesAndRefusesEverythingElseAtOnce) {
  TempFolder folder;
  std::ofstream(folder.file("data")) << "abc";
  ::symlink(folder.file("data").c_str(), folder.file("link").c_str());
  for (const char* name : {"data", "link"}) {
    platform::RegularFile file = platform::openRegularFile(folder.file(name));
    ASSERT_TRUE(file.fd) << name;
    // Through the link too this is the target's size; the link's own would be the length of the
    // path it stores.
    EXPECT_EQ(file.size, 3);
    std::string read;
    EXPECT_TRUE(
        platform::readChunks(file.fd.get(), [&](const unsigned char* data, std::size_t size) {
          read.append(reinterpret_cast<const char*>(data), size);
        }));
    EXPECT_EQ(read, "abc");
  }
  // A path below a regular file fails with ENOTDIR, not ENOENT, yet counts as missing just as the
  // empty path does.
  for (const std::string& missing :
       {folder.file("none"), folder.file("data/below"), std::string()}) {
    const platform::RegularFile file = platform::openRegularFile(missing);
    EXPECT_FALSE(file.fd);
    EXPECT_TRUE(file.missing) << missing;
  }
  const HostileFiles hostile(folder.path());
  for (const auto& [name, path] : hostile.paths()) {
    const Watchdog watchdog("opening the " + name);
    const platform::RegularFile file = platform::openRegularFile(path);
    EXPECT_FALSE(file.fd) << name;
    // Refused but present, so a caller can tell this from an absent file.
    EXPECT_FALSE(file.missing) << name;
  }
  const platform::RegularFile proc = platform::openRegularFile(HostileFiles::kProcFile);
  EXPECT_TRUE(proc.fd);
  EXPECT_EQ(proc.size, 0) << "readers that trust the size read nothing from it";
}

// What was located is what is opened: a device or pipe put at the path in between is never
// opened.
TEST(RegularFile, TheLocatedFileIsOpenedWhateverThePathNamesByThen) {
  TempFolder folder;
  std::ofstream(folder.file("data")) << "abc";
  // O_PATH refers to the file itself without opening it for reading, so the rename below leaves it
  // pointing at the same three bytes.
  const platform::FileDescriptor located(::open(folder.file("data").c_str(), O_PATH | O_CLOEXEC));
  ASSERT_TRUE(located);
  ASSERT_EQ(::rename(folder.file("data").c_str(), folder.file("moved").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/ptmx", folder.file("data").c_str()), 0);
  const platform::RegularFile file = platform::openLocatedFile(located);
  ASSERT_TRUE(file.fd);
  EXPECT_EQ(file.size, 3);
  // A located device is refused without being opened.
  const platform::FileDescriptor device(::open(folder.file("data").c_str(), O_PATH | O_CLOEXEC));
  ASSERT_TRUE(device);
  EXPECT_FALSE(platform::openLocatedFile(device).fd);
}

}  // namespace
