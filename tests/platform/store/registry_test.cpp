/*
 * Holds two ways of opening a registry hive to one contract: typed values, nested keys, deletion,
 * hostile names and quotas. The parameterized tests get their hive from an opener and often open
 * it anew, so they check what was stored and not what one handle remembers. Paths split at
 * backslashes and match without regard to case. A separate fixture covers the machine hive as an
 * ordinary user sees it, where a file written beforehand can be read but not changed.
 */
#include "platform/store/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/store/status.h"
#include "tests/platform/store/store_fixture.h"
#include "tests/platform/store/thrown_status.h"

namespace {

using platform::Registry;
using platform::RegistryType;
using platform::RegistryValue;

using store_test::statusOf;

// One row of the test parameters: a label for the test name and an opener, which a test may call
// several times to get independent handles on the same hive.
struct HiveKind {
  const char* name;
  std::function<std::unique_ptr<Registry>(const std::string& dataDir)> open;
};

class RegistryContract : public store_test::TempHome,
                         public ::testing::WithParamInterface<HiveKind> {
 protected:
  // Makes a new handle on each call; the storage under dataDir() is shared between them.
  std::unique_ptr<Registry> open() { return GetParam().open(dataDir()); }
};

TEST_P(RegistryContract, StoresTypedAndDefaultValues) {
  auto reg = open();
  reg->createKey("Software\\Test");
  reg->writeValue("Software\\Test", "Name", RegistryValue::string("x"));
  reg->writeValue("Software\\Test", "N", RegistryValue::dword(0xFFFFFFFF));
  reg->writeValue("Software\\Test", "Blob", RegistryValue::binary({0, 1, 2}));
  reg->writeValue("Software\\Test", "", RegistryValue::string("default"));
  reg->writeValue("Software\\Test", "Empty", RegistryValue::string(""));

  auto again = open();  // a fresh handle reads what was committed
  // The data is the single byte 'x', so strings are kept without a terminating NUL.
  EXPECT_EQ(again->readValue("Software\\Test", "Name")->data, (std::vector<std::uint8_t>{'x'}));
  EXPECT_EQ(again->readValue("Software\\Test", "N")->type, RegistryType::REG_DWORD);
  EXPECT_EQ(again->readValue("Software\\Test", "N")->data, (std::vector<std::uint8_t>(4, 0xFF)));
  EXPECT_EQ(again->readValue("Software\\Test", "Blob")->type, RegistryType::REG_BINARY);
  EXPECT_EQ(again->readValue("Software\\Test", "")->data, RegistryValue::string("default").data);
  // An empty string is a value without bytes; the next line shows that a missing name gives no
  // value at all.
  EXPECT_TRUE(again->readValue("Software\\Test", "Empty")->data.empty());
  EXPECT_FALSE(again->readValue("Software\\Test", "Missing"));

  // Names ignore ASCII case; rewriting may change the type.
  again->writeValue("SOFTWARE\\test", "name", RegistryValue::dword(7));
  // The rewrite used another spelling of key and name, yet it replaced the entry instead of adding
  // a second one.
  EXPECT_EQ(again->readValue("software\\TEST", "NAME")->type, RegistryType::REG_DWORD);

  again->deleteValue("Software\\Test", "Name");
  EXPECT_FALSE(again->readValue("Software\\Test", "Name"));
  EXPECT_EQ(statusOf([&] { again->deleteValue("Software\\Test", "Name"); }),
            platform::ERROR_FILE_NOT_FOUND);
}

TEST_P(RegistryContract, KeysNestListInCreationOrderAndRejectBadPaths) {
  auto reg = open();
  // The empty path names the root, which exists in a new hive before any key has been made.
  EXPECT_TRUE(reg->keyExists(""));
  EXPECT_FALSE(reg->keyExists("Software"));
  // Neither Software nor MERO exists yet, so createKey has to make the missing parents on the way.
  for (const char* name : {"Zeta", "alpha", "Mid"})
    reg->createKey(std::string("Software\\MERO\\") + name);
  reg->createKey("Software\\MERO\\ALPHA\\Deeper");  // existing parent, matched without case
  // Creation order, not alphabetical, and the first spelling stays: asking for ALPHA neither
  // renamed alpha nor added a key.
  EXPECT_EQ(reg->subkeys("Software\\MERO"), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
  EXPECT_EQ(reg->subkeys("Software"), (std::vector<std::string>{"MERO"}));
  EXPECT_EQ(reg->subkeys(""), (std::vector<std::string>{"Software"}));
  EXPECT_TRUE(reg->subkeys("Software\\MERO\\Mid").empty());

  // A well-formed path to a missing key gives ERROR_FILE_NOT_FOUND; a malformed path gives
  // ERROR_INVALID_PARAMETER, even from keyExists, which otherwise answers with a bool. The
  // overlong name has 256 characters, one more than the 255 used in the quota test.
  const struct {
    const char* name;
    std::function<void()> call;
    std::uint32_t status;
  } cases[] = {
      {"read from a missing key", [&] { reg->readValue("Software\\Nope", "x"); },
       platform::ERROR_FILE_NOT_FOUND},
      {"write to a missing key",
       [&] { reg->writeValue("Software\\Nope", "x", RegistryValue::dword(1)); },
       platform::ERROR_FILE_NOT_FOUND},
      {"list a missing key", [&] { reg->subkeys("Nope"); }, platform::ERROR_FILE_NOT_FOUND},
      {"empty segment", [&] { reg->createKey("Software\\\\x"); },
       platform::ERROR_INVALID_PARAMETER},
      {"leading separator", [&] { reg->createKey("\\Software"); },
       platform::ERROR_INVALID_PARAMETER},
      {"trailing separator", [&] { reg->keyExists("Software\\"); },
       platform::ERROR_INVALID_PARAMETER},
      {"overlong name", [&] { reg->createKey(std::string(256, 'k')); },
       platform::ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) EXPECT_EQ(statusOf(c.call), c.status) << c.name;
}

TEST_P(RegistryContract, DeletesKeysWithoutSubkeysAndTheirValuesOnly) {
  auto reg = open();
  reg->createKey("Software\\MERO\\Keep");
  reg->createKey("Software\\MERO\\Gone");
  reg->writeValue("Software\\MERO\\Gone", "v", RegistryValue::dword(1));
  reg->writeValue("Software\\MERO\\Keep", "v", RegistryValue::dword(2));
  // MERO still has two subkeys, so deletion is refused rather than carried down the tree. The root
  // is refused with the same status.
  EXPECT_EQ(statusOf([&] { reg->deleteKey("Software\\MERO"); }), platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(statusOf([&] { reg->deleteKey(""); }), platform::ERROR_ACCESS_DENIED);
  reg->deleteKey("software\\mero\\GONE");
  EXPECT_EQ(statusOf([&] { reg->deleteKey("Software\\MERO\\Gone"); }),
            platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open()->subkeys("Software\\MERO"), (std::vector<std::string>{"Keep"}));
  EXPECT_EQ(open()->readValue("Software\\MERO\\Keep", "v")->data, RegistryValue::dword(2).data);
  // A key made again under the old name starts without the old values.
  reg->createKey("Software\\MERO\\Gone");
  EXPECT_FALSE(reg->readValue("Software\\MERO\\Gone", "v"));
}

TEST_P(RegistryContract, KeyPathsAreDataNeverFilePaths) {
  auto reg = open();
  // Splits at backslashes into six names: "..", "..", "..", "tmp", the SQL text and "a/b". The
  // dots don't climb, the quote doesn't end a statement and the slash doesn't separate.
  const std::string hostile = "..\\..\\..\\tmp\\x'); DROP TABLE registry_keys; --\\a/b";
  reg->createKey(hostile);
  reg->writeValue(hostile, "../v", RegistryValue::string("ok"));
  EXPECT_EQ(open()->readValue(hostile, "../v")->data, RegistryValue::string("ok").data);
  EXPECT_EQ(reg->subkeys("..\\..\\..\\tmp"),
            (std::vector<std::string>{"x'); DROP TABLE registry_keys; --"}));
  // Walks the whole test home to show that none of those names became a file or folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
    if (entry.is_directory()) {
      EXPECT_TRUE(entry.path() == root() + "/data" || entry.path() == dataDir()) << entry.path();
      continue;
    }
    // Compares the start of the name, which admits companion files of the database and the hive
    // called registry.db.machine.
    EXPECT_EQ(entry.path().filename().string().find("registry.db"), 0u) << entry.path();
  }
}

// The shipped quotas: a value past its size and a hive past its total are refused with nothing
// changed, while replacing a value within them still works when the hive is full.
TEST_P(RegistryContract, ValuesAndTheHiveStayWithinTheirQuotas) {
  auto reg = open();
  reg->createKey("Software\\Quota");
  const auto value = [](std::size_t size) {
    return RegistryValue::binary(std::vector<std::uint8_t>(size, 0x5A));
  };
  EXPECT_EQ(statusOf([&] {
              reg->writeValue("Software\\Quota", "big",
                              value(platform::kMaxRegistryValueBytes + 1));
            }),
            platform::ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_FALSE(reg->readValue("Software\\Quota", "big"));
  // The value is one byte, so the 16384-character name is what gets refused, as an invalid
  // parameter and not as a quota matter.
  EXPECT_EQ(
      statusOf([&] { reg->writeValue("Software\\Quota", std::string(16384, 'n'), value(1)); }),
      platform::ERROR_INVALID_PARAMETER);

  int written = 0;
  std::uint32_t status = 0;
  // Stops at the first refusal; the bound of 1000 keeps the loop finite if no quota takes effect.
  while (status == 0 && written < 1000) {
    status = statusOf([&] {
      reg->writeValue("Software\\Quota", "v" + std::to_string(written),
                      value(platform::kMaxRegistryValueBytes));
    });
    if (status == 0) ++written;
  }
  EXPECT_EQ(status, platform::ERROR_NOT_ENOUGH_QUOTA);
  // An entry is charged for its data, a fixed overhead and its name, here the two characters of
  // names such as v0. The division rounds down because an entry that fits in part is refused
  // whole.
  EXPECT_EQ(static_cast<std::size_t>(written),
            platform::kMaxRegistryHiveBytes /
                (platform::kMaxRegistryValueBytes + platform::kRegistryEntryBytes + 2));
  // `written` is also the index of the refused value, which must have left no trace.
  EXPECT_FALSE(reg->readValue("Software\\Quota", "v" + std::to_string(written)));
  // The rest of the room, in ever smaller values, until not one byte more fits.
  for (std::size_t size = platform::kMaxRegistryValueBytes, n = 0; size > 0; size /= 2) {
    while (statusOf([&] {
             reg->writeValue("Software\\Quota", "f" + std::to_string(n), value(size));
           }) == 0) {
      ++n;
    }
  }
  // A name of 255 characters is within the length limit, which leaves the full hive as the reason.
  // Keys count towards the total just as values do.
  EXPECT_EQ(statusOf([&] { reg->createKey("Software\\Quota\\" + std::string(255, 'k')); }),
            platform::ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_FALSE(reg->keyExists("Software\\Quota\\" + std::string(255, 'k')));
  // Replaces v0 with data of equal size. The old entry has to be deducted before the total is
  // checked, or a full hive couldn't be updated.
  reg->writeValue("Software\\Quota", "v0", value(platform::kMaxRegistryValueBytes));
  // Deleting a value must give its room back at once, enough for the new key on the next line.
  reg->deleteValue("Software\\Quota", "v1");
  reg->createKey("Software\\Quota\\room again");
}

INSTANTIATE_TEST_SUITE_P(Hives, RegistryContract,
                         ::testing::Values(HiveKind{"current_user",
                                                    [](const std::string&) {
                                                      // Ignores the directory it is given; this hive is
                                                      // located without it.
                                                      return platform::openCurrentUserRegistry();
                                                    }},
                                           HiveKind{"machine_file_writer",
                                                    [](const std::string& dir) {
                                                      // Opened with false, as the machine test does for
                                                      // its writing handle, so the contract's writes are
                                                      // allowed.
                                                      return platform::openRegistryFile(
                                                          dir + "/registry.db.machine", false);
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

class MachineRegistry : public store_test::TempHome {};

TEST_F(MachineRegistry, UsersOnlyReadIt) {
  const std::string folder = root() + "/etc";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/registry.db";
  // Points the machine hive at a file inside the test home. It has to be set before the first
  // openLocalMachineRegistry call, and the file doesn't exist yet.
  setenv("NUVAREL_MACHINE_REGISTRY", path.c_str(), 1);

  EXPECT_FALSE(platform::openLocalMachineRegistry()->keyExists("Software"))
      << "a missing machine file is an empty hive";
  {
    // The writing handle is closed at the end of this scope, before the permissions are taken
    // away.
    auto admin = platform::openRegistryFile(path, false);
    admin->createKey("Software\\Vendor");
    admin->writeValue("Software\\Vendor", "Version", RegistryValue::string("4.2"));
  }
  // As installed: neither the file nor its folder is writable by the user.
  chmod(path.c_str(), 0444);
  // With the folder closed to writing as well, no companion file can be created beside the
  // database, so opening and reading have to manage without one.
  chmod(folder.c_str(), 0555);

  auto hklm = platform::openLocalMachineRegistry();
  EXPECT_EQ(hklm->readValue("SOFTWARE\\vendor", "Version")->data,
            RegistryValue::string("4.2").data);
  EXPECT_EQ(
      statusOf([&] { hklm->writeValue("Software\\Vendor", "Version", RegistryValue::dword(1)); }),
      platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(statusOf([&] { hklm->createKey("Software\\Other"); }), platform::ERROR_ACCESS_DENIED);
  // Reading a missing key reports that it isn't there; ERROR_ACCESS_DENIED is kept for attempts to
  // change the hive.
  EXPECT_EQ(statusOf([&] { hklm->readValue("Software\\Other", ""); }),
            platform::ERROR_FILE_NOT_FOUND);
  // Files can be removed only from a writable folder, so the mode is restored for the cleanup of
  // the test home.
  chmod(folder.c_str(), 0755);
  // The environment belongs to the whole process, and a leftover path would reach later tests.
  unsetenv("NUVAREL_MACHINE_REGISTRY");
}

}  // namespace
