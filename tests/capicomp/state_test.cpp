/*
 * Checks the component's basic state and the helpers around it: message texts, start values, the
 * rules for the last error, and the Base64, hex and byte buffer conversions. The message tests
 * compare the tables with vector files row by row, and also check that codes without a row get the
 * fallback text. The component tests build a new object for each situation, because HOME and the
 * build's defaults are taken up at construction. The conversion tests cover round trips, rejected
 * input and what remains in a buffer after a failed call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "capicomp/state/base64.h"
#include "capicomp/state/byte_buffer.h"
#include "capicomp/state/component.h"
#include "capicomp/state/hex.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/message_table.h"
#include "capicomp/state/result_codes.h"
#include "platform/regular_file.h"
#include "test_support.h"
#include "tests/support/vectors.h"

namespace capicomp {
namespace {

// One lookup: the result code, the language code that picks the column, and the full text with the
// number filled in.
struct MessageCase {
  std::int32_t code;
  int language;
  const char* expected;
};

// A code can have a row in one language and none in another: 5054 is undefined in English but has
// a Traditional Chinese text, which language 0 also selects. The fallback texts end in a blank
// after the number, and it is part of the expected result.
TEST(MessageTable, ColumnsAndAnyOtherRows) {
  const MessageCase cases[] = {
      {0, 437, "Success(0)"},
      {5005, 437, "Wrong parameters(5005)"},
      {5, 437, "Undefined(5) "},
      {5070, 437, "User pressed the \"Cancel\" button(5070)"},
      {5054, 437, "Undefined(5054) "},
      {5005, 936, "错误的参数(5005)"},
      {1004, 936, "错误码未定义(1004) "},
      {5, 936, "错误码未定义(5) "},
      {5005, 950, "錯誤的參數(5005)"},
      {5054, 0, "PKCS7憑證驗證失敗(5054)"},
      {5400, 950, "憑證檔案不存在，請確認憑證路徑(5400)"},
      {-1, 950, "錯誤碼未定義(-1) "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatMessage(c.code, c.language), c.expected) << c.code << "/" << c.language;
  }
}

// The two tables differ in more than missing rows: 5400 has a text in both, but with other words.
TEST(MessageTable, SecondBuildReadsTheOlderTraditionalTable) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "成功(0)"},
      {5005, "錯誤的參數(5005)"},
      {1101, "憑證檔不存在(1101)"},
      {1004, "錯誤碼未定義(1004) "},
      {5058, "錯誤碼未定義(5058) "},
      {5046, "CSP 名稱錯誤 : 未指定(5046)"},
      {5400, "憑證交換檔讀不存在(5400)"},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(formatLegacyMessage(code), expected) << code;
}

// Fills the code into the first "%d", as the tables' formatting does; text without the mark is
// returned unchanged.
std::string withCode(std::string text, std::int32_t code) {
  const auto at = text.find("%d");
  return at == std::string::npos ? text : text.replace(at, 2, std::to_string(code));
}

// Every row of the three columns, and each build's GetErrorMsg text, against the table kept
// as data; codes without a row fall to their column's "any other" text.
TEST(MessageTable, EveryRowOfEachColumnAndBuild) {
  const auto rows = nuvarel::test_support::readVectors("capicomp_messages.vec");
  // Without a lower bound, a file cut short would let the loops pass after checking almost
  // nothing. It also ensures that there is a last row to read.
  ASSERT_GT(rows.size(), 150u);
  const auto anyOther = rows.back();
  ASSERT_EQ(anyOther.at(0), "any");
  // Column of the vectors file per language code: 437 English, 936 Simplified Chinese, any
  // other code Traditional Chinese.
  const std::pair<int, std::size_t> languages[] = {{437, 1}, {936, 3}, {950, 2}, {0, 2}, {1028, 2}};
  Component primary(kPrimaryBuild);
  std::vector<std::int32_t> codes;
  for (const auto& row : rows) {
    // Must be fatal, since the columns are then read by index without a range check.
    ASSERT_EQ(row.size(), 4u) << row.at(0);
    if (row[0] == "any") continue;
    const std::int32_t code = std::stoi(row[0]);
    codes.push_back(code);
    for (const auto& [language, column] : languages) {
      // A "-" marks a code that has no text in this column, so the column's fallback is expected
      // instead.
      const std::string& text = row[column] == "-" ? anyOther[column] : row[column];
      EXPECT_EQ(formatMessage(code, language), withCode(text, code)) << code << "/" << language;
    }
    primary.errorCode = code;
    // errorMessage takes no language: for this build it reads the English column.
    EXPECT_EQ(errorMessage(primary), withCode(row[1] == "-" ? anyOther[1] : row[1], code));
  }
  // Codes beside and between the known ones, plus a negative one and the largest 32-bit value.
  // Each is first confirmed to have no row, so a row added later is reported here instead of
  // giving a misleading mismatch.
  for (const std::int32_t code : {1, 5, 999, 1006, 5007, 5403, 9999, -1, 2147483647}) {
    ASSERT_EQ(std::count(codes.begin(), codes.end(), code), 0) << code;
    for (const auto& [language, column] : languages) {
      EXPECT_EQ(formatMessage(code, language), withCode(anyOther[column], code)) << code;
    }
  }
}

// The second build's older table row by row, and the codes of the newer table it lacks.
TEST(MessageTable, EveryRowOfTheSecondBuildsOlderTable) {
  const auto rows = nuvarel::test_support::readVectors("capicomp_legacy_messages.vec");
  ASSERT_GT(rows.size(), 130u);
  const std::string anyOther = rows.back().at(1);
  ASSERT_EQ(rows.back().at(0), "any");
  Component second(kSecondBuild);
  std::vector<std::int32_t> codes;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    if (row[0] == "any") continue;
    const std::int32_t code = std::stoi(row[0]);
    codes.push_back(code);
    EXPECT_EQ(formatLegacyMessage(code), withCode(row[1], code)) << code;
    // The direct lookup and the component's own message must agree, which ties the second build to
    // the older table.
    second.errorCode = code;
    EXPECT_EQ(errorMessage(second), withCode(row[1], code)) << code;
  }
  for (const auto& row : nuvarel::test_support::readVectors("capicomp_messages.vec")) {
    if (row[0] == "any") continue;
    const std::int32_t code = std::stoi(row[0]);
    // Only codes that the older table lacks are checked here; for them the newer text must not
    // show through.
    if (std::count(codes.begin(), codes.end(), code) == 0) {
      EXPECT_EQ(formatLegacyMessage(code), withCode(anyOther, code)) << code;
    }
  }
}

TEST(Component, StartsCleanWithEachBuildsDefaults) {
  Component first(kPrimaryBuild);
  EXPECT_EQ(first.errorCode, 0);
  // -1 means that no signer has been chosen, which keeps it apart from the media values 1 and 2.
  EXPECT_EQ(first.signerMedia, -1);
  EXPECT_EQ(first.passwdMinLength, 0);
  EXPECT_EQ(first.passwdMaxLength, 16);
  EXPECT_EQ(first.keyRequest.installedProviders,
            (std::vector<std::string>{kEnhancedProviderName, kAesProviderName,
                                      platform::kSoftwareTokenProviderName}));
  EXPECT_EQ(first.keyRequest.providerName, kAesProviderName);
  EXPECT_EQ(first.keyRequest.providerType, 24u);
  EXPECT_EQ(first.keyRequest.keyInfoRegistryPath, "Software\\MERO\\QrbVurmoATL");
  EXPECT_EQ(errorMessage(first), "Success(0)");
  EXPECT_EQ(capiErrorMessage(first), "Success(0)");

  Component second(kSecondBuild);
  // Without the AES provider the second build falls back to the enhanced provider, and the type
  // changes with the name from 24 to 1.
  EXPECT_FALSE(second.keyRequest.aesProviderAvailable);
  EXPECT_EQ(second.keyRequest.providerName, kEnhancedProviderName);
  EXPECT_EQ(second.keyRequest.providerType, 1u);
  EXPECT_EQ(second.keyRequest.keyInfoRegistryPath, "Software\\MERO\\TalviscoATL");
  EXPECT_EQ(errorMessage(second), "成功(0)");
}

TEST(Component, ProviderListKeepsRsaTypesOnce) {
  const platform::ProviderInfo providers[] = {{kEnhancedProviderName, 1},
                                              {"Some DSS Provider", 3},
                                              {kAesProviderName, 24},
                                              {kEnhancedProviderName, 1}};
  // Types 1 and 24 stay and type 3 is dropped. The repeated entry is listed once, at its first
  // position, so four providers become two names in their given order.
  EXPECT_EQ(makeKeyRequest(kPrimaryBuild, providers).installedProviders,
            (std::vector<std::string>{kEnhancedProviderName, kAesProviderName}));
}

TEST(Component, HomeFolderAndItsDesktop) {
  test::TempDir home;
  const char* saved = std::getenv("HOME");
  const std::string savedHome = saved ? saved : "";
  ::setenv("HOME", home.path().c_str(), 1);
  {
    // The folders are worked out when a component is built, so each state of the home folder needs
    // a new one.
    Component plain(kPrimaryBuild);
    EXPECT_EQ(plain.userHomePath, home.path());
    EXPECT_EQ(plain.defaultDirectory, home.path());
  }
  test::writeText(home.file("Desktop"), "a file, not a folder");
  {
    Component withFile(kPrimaryBuild);
    // A plain file named Desktop does not count; the default stays the home folder until a real
    // folder has that name.
    EXPECT_EQ(withFile.defaultDirectory, home.path());
  }
  // The file has to go first, or mkdir would fail on the existing name.
  std::remove(home.file("Desktop").c_str());
  ::mkdir(home.file("Desktop").c_str(), 0700);
  {
    Component withDesktop(kPrimaryBuild);
    EXPECT_EQ(withDesktop.defaultDirectory, home.file("Desktop"));
  }
  ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(LastError, EntryRulesAndGettersThatChangeNothing) {
  Component component(kPrimaryBuild);
  component.errorCode = 5010;
  component.capiErrorCode = 0x80090016;
  enterOperation(component, CapiError::kKeep);
  EXPECT_EQ(component.errorCode, 0);
  // kKeep clears the component's own code and leaves the system's, so the message of the earlier
  // failure can still be read.
  EXPECT_EQ(component.capiErrorCode, 0x80090016u);
  EXPECT_EQ(capiErrorMessage(component), "The key container does not exist.\r\n(0x80090016)");
  setResult(component, 5208, 86);
  // The number is shown as eight hex digits: 86 is 0x56 and appears as 0x00000056.
  EXPECT_EQ(capiErrorMessage(component), "The password is not correct.\r\n(0x00000056)");

  enterOperation(component);
  // Without kKeep, entering an operation clears both codes.
  EXPECT_EQ(component.capiErrorCode, 0u);
  EXPECT_FALSE(requireText(component, ""));
  EXPECT_EQ(errorMessage(component), "Wrong parameters(5005)");
  // Asked twice on purpose: reading the message must not reset the code.
  EXPECT_EQ(errorMessage(component), "Wrong parameters(5005)");
  EXPECT_EQ(component.errorCode, code::kWrongParameters);

  enterOperation(component);
  EXPECT_TRUE(requireText(component, "x"));
  component.ieProtectedMode = true;
  // The require functions both return false and set the error code, so a caller can leave at once
  // without setting it.
  EXPECT_FALSE(requireUnprotected(component));
  EXPECT_EQ(component.errorCode, code::kProtectedMode);

  setResult(component, 5, 0x12345678);
  EXPECT_EQ(errorMessage(component), "Undefined(5) ");
  // A system code without a known text gives just the number, without the line break that follows
  // a text.
  EXPECT_EQ(capiErrorMessage(component), "(0x12345678)");
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesOnOneLineWithPadding) {
  const std::pair<const char*, const char*> cases[] = {
      {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), bytesOf(plain));
  }
  // 200 bytes make 67 groups, or 268 characters, enough to show a line break if the encoder added
  // one.
  const std::vector<std::uint8_t> longInput(200, 0xAB);
  const auto text = base64Encode(longInput);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(base64Decode(*text), longInput);
  // Empty input gives no value instead of an empty string.
  EXPECT_FALSE(base64Encode({}));
}

TEST(Base64, DecodesBareAndArmouredTextAlike) {
  const std::string bare = "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu";
  const auto expected = bytesOf("Many hands make light work.");
  // Blanks and line breaks are skipped, even inside a group of four. With armour, only the text
  // between the marker lines counts, and anything before them is ignored.
  const std::pair<const char*, std::string> same[] = {
      {"bare", bare},
      {"broken lines", "TWFueSBoYW5k\r\ncyBtYWtlIGxp Z2h0IHdvcmsu\n"},
      {"pem",
       "-----BEGIN CERTIFICATE-----\r\nTWFueSBoYW5kcyBtYWtl\r\nIGxpZ2h0IHdvcmsu\r\n"
       "-----END CERTIFICATE-----\r\n"},
      {"text before pem", "Bag Attributes\n-----BEGIN X-----\n" + bare + "\n-----END X-----"},
  };
  for (const auto& [name, text] : same) EXPECT_EQ(base64Decode(text), expected) << name;
  // The end of the text closes a last group that lacks its "=" padding.
  EXPECT_EQ(base64Decode("TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcms"),
            bytesOf("Many hands make light work"));
  // The two characters left over, "cg", hold one byte, "r"; the three in the case before, "cms",
  // hold two, "rk".
  EXPECT_EQ(base64Decode("TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcg"),
            bytesOf("Many hands make light wor"));
}

TEST(Base64, RejectsWhatIsNotBase64) {
  const std::pair<const char*, const char*> cases[] = {
      {"begin line never closed", "-----BEGIN CERTIFICATE"},
      {"no end marker", "-----BEGIN CERTIFICATE-----\nTWFu\n"},
      {"empty", ""},
      {"padding only", "===="},
      {"character outside the alphabet", "TW*u"},
      {"dangling character", "TWFuT"},
      {"data after padding", "TQ==TWFu"},
      {"empty pem body", "-----BEGIN X-----\n-----END X-----"},
  };
  // A single character left over, as in "TWFuT", carries six bits and can't form a byte. Input
  // that would decode to nothing is also a failure, not an empty result.
  for (const auto& [name, text] : cases) EXPECT_FALSE(base64Decode(text)) << name;
}

TEST(Base64, ReadsWhatTheOpensslToolWrites) {
  test::TempDir dir;
  const auto der = test::makeCert(dir, {.name = "c", .subject = "/CN=Codec"});
  const auto pem = test::readBytes(dir.file("c.pem"));
  EXPECT_EQ(base64Decode(std::string(pem.begin(), pem.end())), der);
  // The -A option writes the text on one line without a final line break, so the file can be
  // compared as it is.
  ASSERT_TRUE(
      test::run("openssl base64 -A -in " + dir.file("c.der") + " -out " + dir.file("c.b64")));
  const auto b64 = test::readBytes(dir.file("c.b64"));
  EXPECT_EQ(base64Encode(der), std::string(b64.begin(), b64.end()));
}

TEST(Hex, UpperCaseInStoredOrder) {
  EXPECT_EQ(hexEncode(std::vector<std::uint8_t>{0x0A, 0xFF}), "0AFF");
  EXPECT_EQ(hexEncode({}), "");
}

TEST(ByteBuffer, KeepsTwoZeroBytesPastTheContent) {
  ByteBuffer buffer;
  buffer.assign(bytesOf("ab"));
  buffer.append(bytesOf("c"));
  ASSERT_EQ(buffer.size(), 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "abc");
  // Indexes 3 and 4 lie past the three bytes of content. The string comparison above needs the
  // first zero, and this checks the second.
  EXPECT_EQ(buffer.data()[4], 0);
  buffer.assignReversed(std::vector<std::uint8_t>{0x01, 0x02, 0x03});
  EXPECT_EQ(buffer.hexEncode(), "030201");
  buffer.allocate(3);
  // allocate leaves no trace of the earlier bytes: the new content is all zeros.
  EXPECT_EQ(buffer.hexEncode(), "000000");
  std::string text = "untouched";
  buffer.clear();
  // An empty buffer has nothing to encode, so the call fails and must not touch the caller's
  // string.
  EXPECT_FALSE(buffer.base64Encode(text));
  EXPECT_EQ(text, "untouched");
}

TEST(ByteBuffer, FailedReadsAndDecodesLeaveTheContent) {
  test::TempDir dir;
  ByteBuffer buffer(bytesOf("keep"));
  // The length is given because the content has a zero byte in the middle, where a plain literal
  // would end.
  test::writeText(dir.file("f"), std::string("a\0b", 3));
  // Opens the file anew for each read, so every read starts at the beginning. The temporary closes
  // it at the end of the statement.
  const auto open = [&] { return platform::openRegularFile(dir.file("f")); };
  EXPECT_FALSE(buffer.readFile(open().fd.get(), 2)) << "longer than the bound";
  EXPECT_FALSE(buffer.readFile(-1, 16));
  EXPECT_FALSE(buffer.base64Decode("-----BEGIN"));
  // Still the four bytes of "keep" after three failed calls.
  EXPECT_EQ(buffer.hexEncode(), "6B656570");
  // The bound is inclusive: three bytes fit a limit of 3, while the limit of 2 was refused.
  ASSERT_TRUE(buffer.readFile(open().fd.get(), 3));
  EXPECT_EQ(buffer.hexEncode(), "610062");
}

}  // namespace
}  // namespace capicomp
