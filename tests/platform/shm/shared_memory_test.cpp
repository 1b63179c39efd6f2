// The shared settings: their bytes read raw from the mapping, every operation's errors, and two
// processes working on one mapping.
#include "platform/shm/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Store = cSharedMemory;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

class SharedMemoryTest : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    // A namespace of this test alone, so parallel runs never share a mapping.
    ::setenv("NUVAREL_SHM_NAMESPACE", (std::to_string(::getpid()) + "-" + name()).c_str(), 1);
  }

  static std::string name() {
    return testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // The mapping's bytes as the system holds them, read without the store.
  static Bytes raw(const std::string& mapping) {
    std::ifstream in("/dev/shm" + SharedMapping::objectName(mapping), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::uint32_t u32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  }

  static std::string keyAt(const Bytes& bytes, std::size_t at) {
    std::string key;
    for (std::size_t i = at; bytes[i] || bytes[i + 1]; i += 2) {
      EXPECT_EQ(bytes[i + 1], 0) << "ASCII keys have a zero high byte";
      key += static_cast<char>(bytes[i]);
    }
    for (std::size_t i = at + 2 * key.size(); i < at + 80; ++i) EXPECT_EQ(bytes[i], 0) << i;
    return key;
  }

  nuvarel::test_support::TempFolder runtime_;
};

TEST_F(SharedMemoryTest, BytesFollowTheLayout) {
  Store store("QrbVurmoATL Module");
  ASSERT_TRUE(store.open());
  ASSERT_TRUE(store.addInt("signerMedia", 2));
  ASSERT_TRUE(store.putString("signerCertHash", "0123456789ABCDEF0123456789ABCDEF01234567"));
  ASSERT_TRUE(store.add("third", bytesOf("xyz")));

  const std::string object = "/dev/shm" + SharedMapping::objectName("QrbVurmoATL Module");
  EXPECT_NE(object.find("." + std::to_string(::geteuid())), std::string::npos) << object;
  struct stat info {};
  ASSERT_EQ(::stat(object.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Bytes bytes = raw("QrbVurmoATL Module");
  ASSERT_EQ(bytes.size(), 20480u);
  EXPECT_EQ(u32(bytes, 0), 3u);
  EXPECT_EQ(u32(bytes, 4), 20480u);
  EXPECT_EQ(keyAt(bytes, 8), "signerMedia");
  EXPECT_EQ(u32(bytes, 88), 4u);
  EXPECT_EQ(Bytes(bytes.begin() + 92, bytes.begin() + 96), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(keyAt(bytes, 96), "signerCertHash");
  EXPECT_EQ(u32(bytes, 176), 40u);
  EXPECT_EQ(std::string(bytes.begin() + 180, bytes.begin() + 220),
            "0123456789ABCDEF0123456789ABCDEF01234567")
      << "no terminator";
  EXPECT_EQ(keyAt(bytes, 220), "third");

  // Removing the first entry moves the others down and zeroes what is freed at the end.
  ASSERT_TRUE(store.remove("signerMedia"));
  bytes = raw("QrbVurmoATL Module");
  EXPECT_EQ(u32(bytes, 0), 2u);
  EXPECT_EQ(keyAt(bytes, 8), "signerCertHash");
  EXPECT_EQ(keyAt(bytes, 132), "third");
  EXPECT_EQ(std::string(bytes.begin() + 216, bytes.begin() + 219), "xyz");
  EXPECT_TRUE(std::all_of(bytes.begin() + 219, bytes.end(), [](auto b) { return b == 0; }));

  // An update in place keeps the stored length and zeroes the rest of the old value.
  ASSERT_TRUE(store.setBytes("signerCertHash", bytesOf("AB")));
  bytes = raw("QrbVurmoATL Module");
  EXPECT_EQ(u32(bytes, 88), 40u);
  EXPECT_EQ(bytes[92], 'A');
  EXPECT_EQ(bytes[93], 'B');
  EXPECT_TRUE(std::all_of(bytes.begin() + 94, bytes.begin() + 132, [](auto b) { return b == 0; }));
}

TEST_F(SharedMemoryTest, OperationsAndTheirErrors) {
  Store closed("never opened");
  std::uint8_t buffer[8];
  EXPECT_FALSE(closed.exists("k"));
  EXPECT_EQ(closed.lastError(), Store::kNotOpen);
  for (const bool done :
       {closed.add("k", bytesOf("v")), closed.remove("k"), closed.setBytes("k", bytesOf("v")),
        closed.putString("k", "v"), closed.get("k", buffer, 8) != 0}) {
    EXPECT_FALSE(done);
    EXPECT_EQ(closed.lastError(), Store::kNotOpen);
  }
  EXPECT_EQ(closed.getInt("k", -7), -7);

  Store store("errors");
  ASSERT_TRUE(store.open());
  const std::string key39(39, 'k'), key40(40, 'k');
  const struct {
    const char* what;
    std::function<bool()> operation;
    std::uint32_t error;
  } cases[] = {
      {"empty value", [&] { return store.add("empty", {}); }, Store::kEmptyValue},
      {"40 characters", [&] { return store.add(key40, bytesOf("v")); }, Store::kKeyTooLong},
      {"39 characters", [&] { return store.add(key39, bytesOf("v")); }, 0},
      {"present", [&] { return store.add(key39, bytesOf("again")); }, Store::kKeyExists},
      {"remove absent", [&] { return store.remove("absent"); }, Store::kKeyAbsent},
      {"set absent", [&] { return store.setBytes("absent", bytesOf("v")); }, Store::kKeyAbsent},
      {"set empty", [&] { return store.setBytes(key39, {}); }, Store::kEmptyValue},
      {"set longer", [&] { return store.setBytes(key39, bytesOf("vv")); }, Store::kValueTooLong},
      {"get absent", [&] { return store.get("absent", nullptr, 0) != 0; }, Store::kKeyAbsent},
      {"add", [&] { return store.add("value", bytesOf("12345")); }, 0},
      {"short buffer", [&] { return store.get("value", buffer, 4) != 0; }, Store::kBufferTooSmall},
      {"length", [&] { return store.get("value", nullptr, 0) == 5; }, 0},
      {"exists", [&] { return store.exists("value"); }, 0},
      {"not exists", [&] { return store.exists("absent"); }, Store::kKeyAbsent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.operation(), c.error == 0) << c.what;
    EXPECT_EQ(store.lastError(), c.error) << c.what;
  }
  EXPECT_EQ(store.get("value", buffer, 8), 5u);
  EXPECT_EQ(std::string(buffer, buffer + 5), "12345");
  EXPECT_EQ(store.lastError(), 0u);
  EXPECT_EQ(store.getBytes("value"), bytesOf("12345"));

  // A longer value fails with 8 and keeps the old bytes.
  EXPECT_FALSE(store.setBytes("value", bytesOf("123456")));
  EXPECT_EQ(store.lastError(), Store::kValueTooLong);
  EXPECT_EQ(store.getBytes("value"), bytesOf("12345"));

  // putString replaces; the empty text leaves the key absent.
  EXPECT_TRUE(store.putString("value", "a longer text than before"));
  EXPECT_EQ(store.getString("value"), "a longer text than before");
  EXPECT_FALSE(store.putString("value", ""));
  EXPECT_FALSE(store.exists("value"));
  EXPECT_EQ(store.getString("value"), "");

  EXPECT_TRUE(store.addInt("int", 0x01020304));
  EXPECT_EQ(store.getInt("int", 0), 0x01020304);
  EXPECT_TRUE(store.setInt("int", -1));
  EXPECT_EQ(store.getInt("int", 0), -1);
  EXPECT_EQ(store.getInt(key39, 9), 9) << "not 4 bytes";
}

TEST_F(SharedMemoryTest, AddPastTheSizeFails) {
  Store store("full");
  ASSERT_TRUE(store.open());
  // One entry that fills the mapping exactly: 8 + 84 + value = 20480.
  const Bytes fill(20480 - 8 - 84, 0x5A);
  ASSERT_TRUE(store.add("fill", Bytes(fill.begin(), fill.end() - 1)));
  EXPECT_FALSE(store.add("one", bytesOf("x")));
  EXPECT_EQ(store.lastError(), 14) << "84 more bytes of entry do not fit";
  ASSERT_TRUE(store.remove("fill"));
  ASSERT_TRUE(store.add("fill", fill));
  EXPECT_FALSE(store.add("x", bytesOf("x")));
  EXPECT_EQ(store.lastError(), 14);  // ERROR_OUTOFMEMORY
  ASSERT_TRUE(store.remove("fill"));
  EXPECT_FALSE(store.add("fill", Bytes(fill.size() + 1, 1)));
  EXPECT_EQ(store.lastError(), 14);  // ERROR_OUTOFMEMORY
}

// Another process of the user may leave any bytes in the mapping: whatever the header and the
// lengths say, the store reads and writes within it.
TEST_F(SharedMemoryTest, DamagedBytesStayWithinTheMapping) {
  const struct {
    const char* what;
    std::uint32_t count, total, firstLength;
  } cases[] = {
      {"count past the entries", 1000, 20480, 4},
      {"length past the end", 1, 20480, 0xFFFFFFF0},
      {"size past the mapping", 2, 0xFFFFFFFF, 30000},
      {"size below the header", 1, 3, 4},
  };
  for (const auto& c : cases) {
    Store store("damaged");
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.addInt("first", 7));
    {
      std::fstream mapping("/dev/shm" + SharedMapping::objectName("damaged"),
                           std::ios::in | std::ios::out | std::ios::binary);
      const auto put = [&](std::streamoff at, std::uint32_t value) {
        const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                               static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
        mapping.seekp(at);
        mapping.write(bytes, 4);
      };
      put(0, c.count);
      put(4, c.total);
      put(88, c.firstLength);
    }
    std::uint8_t buffer[16];
    store.exists("first");
    store.get("first", buffer, sizeof buffer);
    store.getBytes("first");
    store.add("second", bytesOf("value"));
    store.setBytes("first", bytesOf("v"));
    store.remove("first");
    store.putString("third", "text");
    EXPECT_FALSE(store.exists("absent")) << c.what;
  }
}

// Runs `child` in a forked process; its exit status is its number of failed checks.
pid_t inChild(int (*child)()) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  return pid;
}

int exitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int addHundredKeys(const char* prefix) {
  Store store("two processes");
  if (!store.open()) return 100;
  int failed = 0;
  for (int i = 0; i < 100; ++i) {
    if (!store.putString(prefix + std::to_string(i), "value of " + std::to_string(i))) ++failed;
  }
  return failed;
}

TEST_F(SharedMemoryTest, TwoProcessesShareOneMappingAndItGoesWithTheLast) {
  Store parent("two processes");
  ASSERT_TRUE(parent.open());
  ASSERT_TRUE(parent.addInt("signerMedia", 1));

  // Both children write at the same time; the lock keeps every entry whole (every operation's
  // lock is checked one by one in EveryOperationWaitsForTheLock).
  const pid_t first = inChild([] { return addHundredKeys("a"); });
  const pid_t second = inChild([] { return addHundredKeys("b"); });
  EXPECT_EQ(exitStatus(first), 0);
  EXPECT_EQ(exitStatus(second), 0);
  EXPECT_EQ(u32(raw("two processes"), 0), 201u);
  for (int i = 0; i < 100; i += 33) {
    EXPECT_EQ(parent.getString("a" + std::to_string(i)), "value of " + std::to_string(i));
    EXPECT_EQ(parent.getString("b" + std::to_string(i)), "value of " + std::to_string(i));
  }

  // A child that opens the mapping finds what the parent wrote.
  const pid_t reader = inChild([] {
    Store store("two processes");
    return store.open() && store.getInt("signerMedia", -1) == 1 ? 0 : 1;
  });
  EXPECT_EQ(exitStatus(reader), 0);

  const std::string object = "/dev/shm" + SharedMapping::objectName("two processes");
  EXPECT_TRUE(std::filesystem::exists(object));
  parent.close();
  EXPECT_FALSE(std::filesystem::exists(object)) << "the last holder removes it";
  Store again("two processes");
  ASSERT_TRUE(again.open());
  EXPECT_FALSE(again.exists("signerMedia")) << "a new mapping starts empty";
}

TEST_F(SharedMemoryTest, LeftOverMappingOfAnEndedProcessIsReplaced) {
  const pid_t crashed = inChild([] {
    Store store("left over");
    if (!store.open() || !store.addInt("signerMedia", 2)) return 1;
    ::_exit(0);  // ends without closing
  });
  ASSERT_EQ(exitStatus(crashed), 0);
  Store store("left over");
  ASSERT_TRUE(store.open());
  EXPECT_FALSE(store.exists("signerMedia"));
}

TEST_F(SharedMemoryTest, AMappingOthersCanReachOrTookFirstIsNeverUsed) {
  Store holder("open to all");
  ASSERT_TRUE(holder.open());
  ASSERT_TRUE(holder.addInt("signerMedia", 1));
  const std::string opened = SharedMapping::objectName("open to all");
  ASSERT_EQ(::chmod(("/dev/shm" + opened).c_str(), 0666), 0);
  // Its bytes are not trusted: the next open takes a fresh name, private again.
  Store other("open to all");
  ASSERT_TRUE(other.open());
  EXPECT_FALSE(other.exists("signerMedia"));
  const std::string fresh = SharedMapping::objectName("open to all");
  EXPECT_NE(fresh, opened);
  struct stat info {};
  ASSERT_EQ(::stat(("/dev/shm" + fresh).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  holder.close();
  other.close();  // the last holder takes the fresh object away; the opened-up one is left
  ::unlink(("/dev/shm" + opened).c_str());

  // Another account that made an object under the recorded name (it cannot read the record;
  // here it is told) does not keep the user's processes from sharing their settings.
  const std::string squatted = "/dev/shm" + SharedMapping::objectName("open to all");
  const FileDescriptor taken(::open(squatted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666));
  ASSERT_TRUE(taken);
  ::fchmod(taken.get(), 0666);
  if (::geteuid() == 0) {
    ASSERT_EQ(::fchown(taken.get(), 65534, 65534), 0);
  }
  Store first("open to all");
  ASSERT_TRUE(first.open());
  ASSERT_TRUE(first.addInt("signerMedia", 2));
  // Under a new name, or under the same one when this user could remove the squatter's.
  ASSERT_EQ(::stat(("/dev/shm" + SharedMapping::objectName("open to all")).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Store second("open to all");
  ASSERT_TRUE(second.open());
  EXPECT_EQ(second.getInt("signerMedia", -1), 2);
  ::unlink(squatted.c_str());
}

// Every operation waits for the mapping's lock. The test holds the lock itself and lets a
// child process start one operation: the child must not get past it until the lock is let go.
// A missing lock shows every time, not only when two writers happen to meet.
TEST_F(SharedMemoryTest, EveryOperationWaitsForTheLock) {
  const struct {
    const char* what;
    bool (*operation)(Store&);
  } operations[] = {
      {"exists", [](Store& s) { return s.exists("present"); }},
      {"add", [](Store& s) { return s.add("added", bytesOf("x")); }},
      {"addInt", [](Store& s) { return s.addInt("number", 7); }},
      {"remove", [](Store& s) { return s.remove("present"); }},
      {"setBytes", [](Store& s) { return s.setBytes("present", bytesOf("new")); }},
      {"setInt", [](Store& s) { return s.setInt("count", 3); }},
      {"get",
       [](Store& s) {
         std::uint8_t buffer[16];
         return s.get("present", buffer, sizeof buffer) > 0;
       }},
      {"getBytes", [](Store& s) { return s.getBytes("present").has_value(); }},
      {"getInt", [](Store& s) { return s.getInt("count", -1) == 2; }},
      {"getString", [](Store& s) { return s.getString("present") == "old"; }},
      {"putString", [](Store& s) { return s.putString("text", "value"); }},
      {"putBytes", [](Store& s) { return s.putBytes("blob", bytesOf("b")); }},
  };
  for (const auto& op : operations) {
    SCOPED_TRACE(op.what);
    const std::string mapping = std::string("locked ") + op.what;
    Store parent(mapping);
    ASSERT_TRUE(parent.open());
    ASSERT_TRUE(parent.putString("present", "old"));
    ASSERT_TRUE(parent.addInt("count", 2));
    const auto raw = SharedMapping::open(mapping, 20480, [](std::span<std::uint8_t>) {});
    ASSERT_TRUE(raw);

    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      Store store(mapping);
      char go = 0;
      if (!store.open() || ::write(fromChild[1], "r", 1) != 1 || ::read(toChild[0], &go, 1) != 1)
        ::_exit(2);
      const bool done = op.operation(store);
      ::_exit(::write(fromChild[1], done ? "d" : "f", 1) == 1 ? 0 : 3);
    }
    char answer = 0;
    ASSERT_EQ(::read(fromChild[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'r');
    {
      const auto held = raw->lock();
      ASSERT_EQ(::write(toChild[1], "g", 1), 1);
      pollfd wait{fromChild[0], POLLIN, 0};
      EXPECT_EQ(::poll(&wait, 1, 500), 0) << "the operation ran while the lock was held";
    }
    pollfd wait{fromChild[0], POLLIN, 0};
    EXPECT_EQ(::poll(&wait, 1, 10000), 1) << "the operation did not finish after the lock";
    EXPECT_EQ(::read(fromChild[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'd') << "the operation failed";
    EXPECT_EQ(exitStatus(child), 0);
    for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
  }
}

}  // namespace
}  // namespace platform
