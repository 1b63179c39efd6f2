/*
 * Checks the component's system functions against independent evidence: the ip and digest
 * command-line tools, files the test writes itself, or fixed strings. Most tests share a fixture
 * whose component is made while HOME and the data directory point into a temporary folder. Many
 * calls answer twice, by the returned value and by errorCode on the component, so some tests first
 * set errorCode to another number to prove that the call changed it or left it alone. The registry
 * tests write through the component or the platform layer and read back through the component.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "capicomp/state/component.h"
#include "capicomp/state/host_facts.h"
#include "capicomp/state/os_name.h"
#include "capicomp/system/digest.h"
#include "capicomp/system/host_info.h"
#include "capicomp/system/mac_address.h"
#include "capicomp/system/registry_values.h"
#include "platform/store/registry.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/scripted_user_interface.h"
#include "test_support.h"
#include "tests/support/hostile_files.h"

namespace capicomp {
namespace {

// What the named tool (md5sum, sha1sum, ...) says of a file, upper-cased.
std::string toolDigest(const std::string& tool, const std::string& path) {
  // The tools print the digest, then a space and the file name, so the cut at the first space
  // leaves the digest alone. The quotes keep a path with spaces in one piece, but a path holding a
  // single quote would end them early.
  std::string digest = test::outputOf(tool + " '" + path + "'");
  digest = digest.substr(0, digest.find(' '));
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digest;
}

// Member order matters: the folder must exist before privateHome_ points HOME at it, and the
// component comes last so that it is made with those variables in place. Destruction runs the
// other way, so the variables are restored before the folder object goes.
class SystemTest : public ::testing::Test {
 protected:
  test::TempDir home_;
  test::PrivateHome privateHome_{home_};
  Component component_{kPrimaryBuild};
};

// Covers the name lookup on prepared files, then the routine that uses the name, for both builds.
// A file without PRETTY_NAME falls back to "Linux", while a missing file gives no value at all,
// which the routine turns into the build's own error text.
TEST(OsName, ReportsTheSystemsOwnNameAndChoosesTheProviderByBuild) {
  test::TempDir dir;
  // On disk the value reads "Debian GNU/Linux 12 \"b\"" with its backslashes, so the reader must
  // strip the outer quotes and also undo the inner escapes.
  test::writeText(dir.file("quoted"), "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 \\\"b\\\"\"\n");
  test::writeText(dir.file("single"), "PRETTY_NAME='Some OS'\n");
  test::writeText(dir.file("bare"), "ID=x\n");
  EXPECT_EQ(readOperatingSystemName(dir.file("quoted")), "Debian GNU/Linux 12 \"b\"");
  EXPECT_EQ(readOperatingSystemName(dir.file("single")), "Some OS");
  EXPECT_EQ(readOperatingSystemName(dir.file("bare")), "Linux");
  EXPECT_EQ(readOperatingSystemName(dir.file("missing")), std::nullopt);

  Component first(kPrimaryBuild);
  Component second(kSecondBuild);
  // Both builds start from provider type 1 with no AES provider, so what follows is the routine's
  // doing: the primary build moves to type 24 with AES available, and the second build keeps both
  // settings.
  first.keyRequest.providerType = second.keyRequest.providerType = 1;
  first.keyRequest.aesProviderAvailable = false;
  EXPECT_EQ(runOsNameRoutine(first.keyRequest, first.profile, "Some OS"), "Some OS");
  EXPECT_TRUE(first.keyRequest.aesProviderAvailable);
  EXPECT_EQ(first.keyRequest.providerType, 24u);
  EXPECT_EQ(runOsNameRoutine(second.keyRequest, second.profile, "Some OS"), "Some OS");
  EXPECT_FALSE(second.keyRequest.aesProviderAvailable);
  EXPECT_EQ(second.keyRequest.providerType, 1u);
  EXPECT_EQ(runOsNameRoutine(first.keyRequest, first.profile, std::nullopt),
            "Windows Operating system detection error!");
  EXPECT_EQ(runOsNameRoutine(second.keyRequest, second.profile, std::nullopt),
            "Windows 作業系統偵測錯誤!");

  // The real routine on this machine: its os-release name, result codes untouched.
  first.errorCode = 5010;
  const auto expected = readOperatingSystemName();
  ASSERT_TRUE(expected);
  EXPECT_FALSE(expected->empty());
  EXPECT_EQ(GetOSName(first), *expected);
  EXPECT_EQ(first.errorCode, 5010);
}

TEST_F(SystemTest, MacAddressesAgreeWithIpLink) {
  // Every non-loopback interface with a six-byte link address, in ip's order.
  const std::string listing = test::outputOf("ip -o link");
  // Group 1 is the flag list between the angle brackets and group 2 the link address. The space
  // after the sixth byte pair rejects longer addresses, since a seventh pair would put a colon
  // there.
  const std::regex line(R"(^\d+: [^:]+: <([^>]*)>.*link/\S+ ((?:[0-9a-f]{2}:){5}[0-9a-f]{2}) )");
  std::string expected;
  std::size_t start = 0;
  while (start < listing.size()) {
    const std::size_t end = listing.find('\n', start);
    // On a last line without a newline, end is npos and the count becomes huge; substr clamps it
    // to the rest of the text.
    const std::string entry = listing.substr(start, end - start);
    start = end == std::string::npos ? listing.size() : end + 1;
    std::smatch match;
    if (!std::regex_search(entry, match, line)) continue;
    if (match[1].str().find("LOOPBACK") != std::string::npos) continue;
    std::string address = match[2].str();
    // Brings ip's form to the component's: 0a:1b:2c:3d:4e:5f becomes 0A-1B-2C-3D-4E-5F. Addresses
    // are then joined by newlines, with none after the last.
    for (char& c : address) c = c == ':' ? '-' : static_cast<char>(std::toupper(c));
    expected += (expected.empty() ? "" : "\n") + address;
  }
  ASSERT_FALSE(expected.empty()) << "this machine has no adapter to compare";
  EXPECT_EQ(GetMacAddress(component_), expected);
  EXPECT_EQ(component_.errorCode, 0);

  // Protected mode refuses the call even though the same component has just answered it.
  component_.ieProtectedMode = true;
  EXPECT_EQ(GetMacAddress(component_), "");
  EXPECT_EQ(component_.errorCode, 1500);
}

TEST_F(SystemTest, HomePathAndVersionOfEachBuild) {
  // A stale code must be cleared by a successful call here, unlike GetOSName, which leaves
  // errorCode as it was.
  component_.errorCode = 5010;
  EXPECT_EQ(GetUserHomePath(component_), home_.path());
  EXPECT_EQ(component_.errorCode, 0);
  EXPECT_EQ(GetDllVersion(component_), "4.2.3.30");
  Component second(kSecondBuild);
  EXPECT_EQ(GetDllVersion(second), "4.2.1.76");
}

TEST_F(SystemTest, RegistryValuesRoundTrip) {
  EXPECT_EQ(RegWriteHKCUStr(component_, "Software\\Test\\Name", "x"), 0);
  // The key path was written with other capitals, so this read proves that key names match without
  // regard to case.
  EXPECT_EQ(RegReadHKCU(component_, "software\\TEST\\Name"), "x");
  // Integers come back as signed decimal text, so -1 must not turn into 4294967295; INT32_MIN
  // checks the far end of the range.
  EXPECT_EQ(RegWriteHKCUInt(component_, "Software\\Test\\N", -1), 0);
  EXPECT_EQ(RegReadHKCU(component_, "Software\\Test\\N"), "-1");
  EXPECT_EQ(RegWriteHKCUInt(component_, "Software\\Test\\N", INT32_MIN), 0);
  EXPECT_EQ(RegReadHKCU(component_, "Software\\Test\\N"), "-2147483648");
  // A name ending in a backslash is the key's default value.
  EXPECT_EQ(RegWriteHKCUStr(component_, "Software\\Test\\", "default"), 0);
  EXPECT_EQ(RegReadHKCU(component_, "Software\\Test\\"), "default");
  EXPECT_EQ(RegReadHKCU(component_, "Software\\Test\\Name"), "x");
  EXPECT_EQ(RegWriteHKCUStr(component_, "Software\\Test\\Empty", ""), 0);
  EXPECT_EQ(RegReadHKCU(component_, "Software\\Test\\Empty"), "");
  // Writing and reading have different limits: 256 bytes are accepted here, but 255 is the longest
  // string that reads back. The failure test below shows the 256-byte value reading as empty.
  EXPECT_EQ(RegWriteHKCUStr(component_, "Software\\Test\\Long", std::string(256, 'a')), 0);
  EXPECT_EQ(RegWriteHKCUStr(component_, "Software\\Test\\Fits", std::string(255, 'a')), 0);
  EXPECT_EQ(RegReadHKCU(component_, "Software\\Test\\Fits"), std::string(255, 'a'));
  // A key path names a registry key only: path syntax creates no file.
  EXPECT_EQ(RegWriteHKCUStr(component_, "..\\..\\etc\\passwd", "y"), 0);
  EXPECT_EQ(RegReadHKCU(component_, "..\\..\\etc\\passwd"), "y");
  // The file would be looked for at "etc" in the private home, so stat has to fail there.
  struct stat info {};
  EXPECT_NE(::stat(home_.file("etc").c_str(), &info), 0);
}

// A page writing 60 KB values in a loop once grew the hive without end: each is refused now,
// and so is every write once the hive is full.
TEST_F(SystemTest, RegistryWritesPastTheQuotaFail) {
  EXPECT_EQ(RegWriteHKCUStr(component_, "Software\\Test\\Big", std::string(60 * 1024, 'a')), 5906);
  const std::string fits(platform::kMaxRegistryValueBytes, 'a');
  // Counts accepted writes and so names the next value: V0, V1 and so on. The loop ends only when
  // a write is refused, so it relies on the hive limit being enforced.
  int written = 0;
  while (RegWriteHKCUStr(component_, "Software\\Test\\V" + std::to_string(written), fits) == 0)
    ++written;
  EXPECT_EQ(component_.errorCode, 5906);
  // Only the value bytes are added up here, without key or value names, and even they must stay
  // below the hive limit.
  EXPECT_LT(static_cast<std::size_t>(written) * fits.size(), platform::kMaxRegistryHiveBytes);
  // Replacing a large value with a shorter one still works after a new value has been refused.
  EXPECT_EQ(RegWriteHKCUStr(component_, "Software\\Test\\V0", "smaller"), 0);
  EXPECT_EQ(RegReadHKCU(component_, "Software\\Test\\V0"), "smaller");
}

TEST_F(SystemTest, RegistryFailuresAndEmptyAnswers) {
  // This write also creates Software\Test, which the table needs: with the key present, an absent
  // value gives code 0, whereas a missing key gives 5906.
  ASSERT_EQ(RegWriteHKCUStr(component_, "Software\\Test\\Long", std::string(256, 'a')), 0);
  // The component's write calls used here take strings and integers, so the binary value goes in
  // through the platform layer.
  auto hive = platform::openCurrentUserRegistry();
  hive->writeValue("Software\\Test", "Bin", platform::RegistryValue::binary({1, 2}));
  component_.capiErrorCode = 7;
  struct Case {
    const char* name;
    std::int32_t code;
  };
  const Case reads[] = {
      {"", 5005},
      {"Name", 5005},
      {"Software\\Missing\\Name", 5906},
      {"Software\\\\Name", 5906},  // an empty key name
      {"Software\\Test\\Absent", 0},
      {"Software\\Test\\Long", 0},  // longer than 255 bytes
      {"Software\\Test\\Bin", 0},   // neither string nor number
  };
  for (const auto& c : reads) {
    // Starting from 1 shows that the rows expecting 0 had the code set by the read itself. The
    // empty string alone tells nothing, as every row returns it.
    component_.errorCode = 1;
    EXPECT_EQ(RegReadHKCU(component_, c.name), "") << c.name;
    EXPECT_EQ(component_.errorCode, c.code) << c.name;
  }
  EXPECT_EQ(RegWriteHKCUInt(component_, "N", 1), 5005);
  EXPECT_EQ(RegWriteHKCUStr(component_, "", "x"), 5005);
  EXPECT_EQ(RegWriteHKCUStr(component_, "a\\\\b\\N", "x"), 5906);
  EXPECT_EQ(component_.capiErrorCode, 7u);  // the system error is left alone

  component_.ieProtectedMode = true;
  EXPECT_EQ(RegReadHKCU(component_, "Software\\Test\\Name"), "");
  EXPECT_EQ(component_.errorCode, 1500);
  EXPECT_EQ(RegWriteHKCUInt(component_, "Software\\Test\\N", 1), 1500);
  EXPECT_EQ(RegReadHKLM(component_, "Software\\Test\\Name"), "");
  EXPECT_EQ(component_.errorCode, 1500);
  // Hashing text still works in protected mode, on the same component that has just refused
  // registry calls.
  EXPECT_EQ(Hash(component_, u"abc", 0x10), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST_F(SystemTest, MachineValuesAreReadOnlyFromTheMachineHive) {
  const std::string machine = home_.file("machine.db");
  {
    // The inner block releases this hive object before the component reads the same file.
    auto hive = platform::openRegistryFile(machine, false);
    hive->createKey("Software\\Vendor");
    hive->writeValue("Software\\Vendor", "Path", platform::RegistryValue::string("/opt/v"));
    hive->writeValue("Software\\Vendor", "Level", platform::RegistryValue::dword(7));
  }
  ::setenv("NUVAREL_MACHINE_REGISTRY", machine.c_str(), 1);
  EXPECT_EQ(RegReadHKLM(component_, "Software\\Vendor\\Path"), "/opt/v");
  EXPECT_EQ(RegReadHKLM(component_, "Software\\Vendor\\Level"), "7");
  EXPECT_EQ(RegReadHKLM(component_, "Software\\Other\\Path"), "");
  EXPECT_EQ(component_.errorCode, 5906);
  EXPECT_EQ(RegReadHKCU(component_, "Software\\Vendor\\Path"), "");  // not in the user's hive
  ::unsetenv("NUVAREL_MACHINE_REGISTRY");
}

// Text digests against the command-line tools over the same bytes: the text as UTF-16LE, or
// with 0x10 as UTF-8.
TEST_F(SystemTest, TextDigestsAgreeWithTheTools) {
  test::TempDir dir;
  // Five characters that differ in size by encoding: 8 bytes as UTF-8 and 10 as UTF-16LE. Hashing
  // the wrong form therefore cannot match the tool's digest.
  const std::u16string text = u"abc\u20AC\u00E9";
  const std::string narrow = "abc\xE2\x82\xAC\xC3\xA9";
  std::string wide;
  for (const char16_t unit : text) {
    // Low byte first, whatever the machine's own byte order: 0x20AC becomes AC 20.
    wide += static_cast<char>(unit & 0xFF);
    wide += static_cast<char>(unit >> 8);
  }
  test::writeText(dir.file("narrow"), narrow);
  test::writeText(dir.file("wide"), wide);
  struct Case {
    std::int32_t flags;
    const char* tool;
  };
  // With the 0x10 bit set aside, 1 selects MD5, 3 SHA-256 and 4 SHA-512; the other numbers tried,
  // 0, 2, 5 and 7, fall back to SHA-1.
  const Case cases[] = {{1, "md5sum"},       {3, "sha256sum"},  {4, "sha512sum"},
                        {0, "sha1sum"},      {2, "sha1sum"},    {5, "sha1sum"},
                        {7, "sha1sum"},      {0x11, "md5sum"},  {0x13, "sha256sum"},
                        {0x14, "sha512sum"}, {0x10, "sha1sum"}, {0x12, "sha1sum"}};
  for (const auto& c : cases) {
    const std::string file = dir.file(c.flags & 0x10 ? "narrow" : "wide");
    EXPECT_EQ(Hash(component_, text, c.flags), toolDigest(c.tool, file)) << c.flags;
    EXPECT_EQ(component_.errorCode, 0);
  }
  EXPECT_EQ(Hash(component_, u"abc", 0x11), "900150983CD24FB0D6963F7D28E17F72");
  // Empty text is refused as bad input instead of giving the digest of zero bytes.
  EXPECT_EQ(Hash(component_, u"", 1), "");
  EXPECT_EQ(component_.errorCode, 5005);
}

TEST_F(SystemTest, FileDigestsAgreeWithTheToolsAndReportEachFailure) {
  test::TempDir dir;
  // Past one read piece, and not a multiple of it.
  test::run("sh -c 'head -c 3145999 /dev/urandom > " + dir.file("data") + "'");
  // The data file is 3 MiB plus 271 bytes, so reading in pieces of 1 MiB, for one, would end on a
  // partial piece.
  const std::pair<std::int32_t, const char*> cases[] = {
      {1, "md5sum"}, {0, "sha1sum"}, {3, "sha256sum"}, {0x14, "sha512sum"}};
  for (const auto& [flags, tool] : cases) {
    EXPECT_EQ(HashFile(component_, dir.file("data"), flags), toolDigest(tool, dir.file("data")));
    EXPECT_EQ(component_.errorCode, 0);
  }
  test::writeText(dir.file("empty"), "");
  // A path that does not exist has its own code, while an empty file and a folder share 1002.
  const std::pair<std::string, std::int32_t> failures[] = {
      {dir.file("missing"), 5902}, {dir.file("empty"), 1002}, {dir.path(), 1002}};
  for (const auto& [path, expected] : failures) {
    EXPECT_EQ(HashFile(component_, path, 3), "") << path;
    EXPECT_EQ(component_.errorCode, expected) << path;
  }
  // Each of these once held the call for good (or streamed without end); the /proc file says
  // it is empty.
  const nuvarel::test_support::HostileFiles hostile(dir.path());
  for (const auto& [name, path] : hostile.withProcFile()) {
    // One watchdog for each file, made just before the call and gone after its checks, so its
    // label names the file being hashed.
    const nuvarel::test_support::Watchdog watchdog("HashFile of the " + name);
    EXPECT_EQ(HashFile(component_, path, 3), "") << name;
    EXPECT_EQ(component_.errorCode, 1002) << name;
  }
}

TEST_F(SystemTest, EmptyFileNameAsksForTheFile) {
  test::TempDir dir;
  test::writeText(dir.file("chosen"), "abc");
  platform::ui::ScriptedUserInterface ui;
  const platform::ui::UserInterfaceOverride scripted(ui);
  // Answers are used up in order: the first empty name gets the chosen file and yields the MD5 of
  // "abc", the second is cancelled and yields an empty digest with 5070.
  ui.answerOpenFile({platform::ui::Outcome::chosen, dir.file("chosen")});
  ui.answerOpenFile({platform::ui::Outcome::cancelled, {}});
  EXPECT_EQ(HashFile(component_, "", 1), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(HashFile(component_, "", 1), "");
  EXPECT_EQ(component_.errorCode, 5070);
  // Both calls must have shown a request. The size is asserted first because the next line indexes
  // the list.
  ASSERT_EQ(ui.shown().size(), 2u);
  const auto& request = std::get<platform::ui::OpenFileRequest>(ui.shown()[0]);
  EXPECT_EQ(request.title, "Select file :");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "All Files (*.*)");
}

}  // namespace
}  // namespace capicomp
