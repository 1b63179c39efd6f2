// The certificate component's stores on a data folder that fills up or turns read-only, as
// the loaded library meets them: the folder is a small tmpfs of the test's own, mounted in a
// private mount namespace (so the test runs as root, as CI does). What was stored before
// still reads; every write fails with 1003 and the system's reason, never with a password
// or permission code, and works again once the disk has room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/store/registry.h"
#include "platform/text.h"
#include "test_support.h"

namespace capicomp::test {
namespace {

constexpr const char16_t* kValueName = u"Software\\Test\\Kept";

std::string takeText(BSTR text) {
  if (!text) return "<null>";
  const platform::UniqueBstr owner(text);
  return platform::toUtf8({text, SysStringLen(text)});
}

// The library's exports this suite calls.
class Component {
 public:
  explicit Component(platform::SharedLibrary& library) : library_(library) {}

  template <typename F, typename... Args>
  auto call(const char* name, Args... args) {
    const auto function = library_.function<F>(name);
    EXPECT_NE(function, nullptr) << name;
    return function(args...);
  }

  std::int32_t writeString(const char16_t* name, const char16_t* value) {
    return call<std::int32_t (*)(const char16_t*, const char16_t*)>("RegWriteHKCUStr", name, value);
  }
  std::string readString(const char16_t* name) {
    return takeText(call<BSTR (*)(const char16_t*)>("RegReadHKCU", name));
  }
  // ImportPfxToIE or QueryPfxInfo.
  std::int32_t openPfx(const char* operation, const std::string& dir, const std::string& file) {
    const auto wideDir = platform::toUtf16(dir), wideFile = platform::toUtf16(file);
    return call<std::int32_t (*)(const char16_t*, const char16_t*, const char16_t*, std::int32_t,
                                 std::int32_t)>(operation, wideDir.c_str(), wideFile.c_str(),
                                                u"secret", 0, 0);
  }
  std::int32_t importPfx(const std::string& dir, const std::string& file) {
    return openPfx("ImportPfxToIE", dir, file);
  }
  std::string signerSubject() { return takeText(call<BSTR (*)()>("GetCertSubject")); }
  std::int32_t certCount() { return call<std::int32_t (*)()>("GetIECertCount"); }
  std::string certSubject(std::int32_t index) {
    return takeText(call<BSTR (*)(std::int32_t)>("GetIECertSubject", index));
  }
  std::int32_t deleteCert(std::int32_t index) {
    return call<std::int32_t (*)(std::int32_t)>("DeleteIECert", index);
  }
  std::int32_t acceptCertificate(const std::string& base64) {
    const auto wide = platform::toUtf16(base64);
    return call<std::int32_t (*)(const char16_t*)>("AcceptPKCS7", wide.c_str());
  }
  std::string createRequest() {
    return takeText(call<BSTR (*)(const char16_t*, std::int32_t, std::int32_t)>(
        "CreatePKCS10", u"Degraded", 1024, 1));
  }
  std::int32_t errorCode() { return call<std::int32_t (*)()>("GetErrorCode"); }
  std::string capiErrorMessage() { return takeText(call<BSTR (*)()>("GetCapiErrorMsg")); }

 private:
  platform::SharedLibrary& library_;
};

std::string libraryPath() {
  const char* dir = std::getenv("NUVAREL_AGENT_DIR");
  return std::string(dir ? dir : ".") + "/ZovaCapiATL.dll";
}

class DegradedStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Mounts made from here on are this process's alone and go with it.
    ASSERT_EQ(::geteuid(), 0u) << "this suite mounts a tmpfs and must run as root";
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
  }

  void SetUp() override {
    std::filesystem::create_directory(data_);
    ASSERT_EQ(::mount("tmpfs", data_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700"),
              0)
        << std::strerror(errno);
    makeCert(home_, kRootCa);
    for (const char* name : {"alice", "bob"}) {
      makeCert(home_,
               {.name = name, .subject = std::string("/C=DE/O=Org/CN=") + name, .issuer = "ca"});
      ASSERT_TRUE(run("openssl pkcs12 -export -inkey " + home_.file(std::string(name) + ".key") +
                      " -in " + home_.file(std::string(name) + ".pem") +
                      " -passout pass:secret -out " + home_.file(std::string(name) + ".pfx")));
    }
    library_ = platform::SharedLibrary::open(libraryPath());
    ASSERT_TRUE(library_) << library_.error();
  }

  void TearDown() override {
    library_ = {};
    ::umount2(data_.c_str(), MNT_DETACH);
  }

  // What the user had before the disk filled: a value, Alice's certificate with its key, and
  // a request whose certificate has come back (in `issued_`, Base64) to be installed.
  void storeBefore(Component& component) {
    ASSERT_EQ(component.writeString(kValueName, u"before"), 0);
    ASSERT_EQ(component.importPfx(home_.path(), "alice.pfx"), 0);
    ASSERT_EQ(component.certCount(), 1);
    writeText(home_.file("request.b64"), component.createRequest());
    ASSERT_EQ(component.errorCode(), 0);
    ASSERT_TRUE(run("openssl base64 -d -A -in " + home_.file("request.b64") + " -out " +
                    home_.file("request.der")));
    ASSERT_TRUE(run("openssl x509 -req -inform DER -in " + home_.file("request.der") + " -CA " +
                    home_.file("ca.pem") + " -CAkey " + home_.file("ca.key") +
                    " -set_serial 7 -days 30 -outform DER -out " + home_.file("issued.der")));
    issued_ = outputOf("openssl base64 -A -in " + home_.file("issued.der"));
  }

  // Writes zeros until the file system has no room left.
  void fillDisk() {
    const int fd = ::open((data_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 0);
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }

  // Reads of the stores, and reading a PFX file, which keeps its keys in memory only.
  void expectReadsIntact(Component& component) {
    EXPECT_EQ(component.readString(kValueName), "before");
    EXPECT_EQ(component.errorCode(), 0);
    EXPECT_EQ(component.certCount(), 1);
    EXPECT_EQ(component.errorCode(), 0);
    EXPECT_NE(component.certSubject(1).find("CN=alice"), std::string::npos);
    EXPECT_EQ(component.openPfx("QueryPfxInfo", home_.path(), "bob.pfx"), 0);
    EXPECT_NE(component.signerSubject().find("CN=bob"), std::string::npos);
  }

  // Every write answers 1003, its system text the disk's `reason`, and changes nothing.
  void expectWritesRefused(Component& component, const std::string& reason) {
    const struct {
      const char* name;
      std::function<std::int32_t()> write;
    } writes[] = {
        {"RegWriteHKCUStr", [&] { return component.writeString(kValueName, u"after"); }},
        {"ImportPfxToIE", [&] { return component.importPfx(home_.path(), "bob.pfx"); }},
        {"CreatePKCS10",
         [&] {
           EXPECT_EQ(component.createRequest(), "");
           return component.errorCode();
         }},
        {"AcceptPKCS7", [&] { return component.acceptCertificate(issued_); }},
        {"DeleteIECert",
         [&] {
           component.certCount();
           return component.deleteCert(1);
         }},
    };
    for (const auto& w : writes) {
      EXPECT_EQ(w.write(), 1003) << w.name;
      EXPECT_EQ(component.errorCode(), 1003) << w.name;
      EXPECT_EQ(component.capiErrorMessage().rfind(reason + "\r\n(0x", 0), 0u)
          << w.name << ": " << component.capiErrorMessage();
    }
    expectReadsIntact(component);
  }

  TempDir home_;
  PrivateHome privateHome_{home_};
  const std::string data_ = home_.file("data");
  std::string issued_;
  platform::SharedLibrary library_;
};

TEST_F(DegradedStoreTest, AFullDiskKeepsItsReadsAndRefusesWritesUntilThereIsRoom) {
  Component component(library_);
  storeBefore(component);
  fillDisk();
  expectReadsIntact(component);
  expectWritesRefused(component, "No space left on device");

  std::filesystem::remove(data_ + "/filler");
  EXPECT_EQ(component.writeString(kValueName, u"after"), 0);
  EXPECT_EQ(component.readString(kValueName), "after");
  EXPECT_EQ(component.importPfx(home_.path(), "bob.pfx"), 0);
  EXPECT_EQ(component.acceptCertificate(issued_), 0);
  EXPECT_EQ(component.certCount(), 3);
}

// A user whose disk filled before anything was stored has empty stores that take nothing.
TEST_F(DegradedStoreTest, AFullDiskBeforeAnythingWasStoredListsNothing) {
  Component component(library_);
  fillDisk();
  EXPECT_EQ(component.certCount(), 0);
  EXPECT_EQ(component.errorCode(), 0);
  EXPECT_EQ(component.writeString(kValueName, u"after"), 1003);
  EXPECT_EQ(component.capiErrorMessage().rfind("No space left on device\r\n", 0), 0u)
      << component.capiErrorMessage();
  EXPECT_EQ(component.readString(kValueName), "");
  EXPECT_EQ(component.importPfx(home_.path(), "alice.pfx"), 1003) << "not a password error";
  EXPECT_EQ(component.capiErrorMessage().rfind("No space left on device\r\n", 0), 0u)
      << component.capiErrorMessage();
}

TEST_F(DegradedStoreTest, AReadOnlyDiskKeepsItsReads) {
  Component component(library_);
  storeBefore(component);
  ASSERT_EQ(::mount(nullptr, data_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  expectReadsIntact(component);
  expectWritesRefused(component, "Read-only file system");
}

// A writer killed before it could fold its log into the file leaves its last change in the
// log alone: read-only, that change still reads.
TEST_F(DegradedStoreTest, AReadOnlyDiskStillShowsWhatAKilledWriterLeftInTheLog) {
  Component component(library_);
  storeBefore(component);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto hive = platform::openCurrentUserRegistry();
    hive->writeValue("Software\\Test", "Logged", platform::RegistryValue::string("in the log"));
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(ready[1], &byte, 1);
    ::pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(std::filesystem::exists(data_ + "/nuvarel/registry.db-wal"));

  ASSERT_EQ(::mount(nullptr, data_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  EXPECT_EQ(component.readString(u"Software\\Test\\Logged"), "in the log");
  expectReadsIntact(component);
}

TEST_F(DegradedStoreTest, AStoreThatCannotBeOpenedIsNotCountedAsEmpty) {
  Component component(library_);
  storeBefore(component);
  // Another account's folder in place of the user's own is no store of the user's.
  ASSERT_EQ(::chown((data_ + "/nuvarel").c_str(), 12345, 12345), 0);
  EXPECT_EQ(component.certCount(), 0);
  EXPECT_EQ(component.errorCode(), 5201);
}

}  // namespace
}  // namespace capicomp::test
