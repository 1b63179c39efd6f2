/*
 * Checks the parts of the component that need no token: the last-error pair, the table of known
 * codes, Base64, and the text forms of bytes, certificate names and times. The error tests work on
 * state shared by the whole process: setLastError stores a code and a detail, GetErrorMsg joins
 * them, and resetLastError puts the success pair back, so a test that records errors has to end
 * with that reset. Names and times are built in memory by makeName and makeTime and passed
 * straight to the function under test, which lets malformed values through as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/cert_text.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/state/error_codes.h"
#include "tests/support/time_zone.h"
#include "tests/support/vectors.h"

namespace pkcs11comp {
namespace {

// Nothing is reset here, so this holds when no earlier test has left an error or another token
// type behind.
TEST(ComponentState, FreshStateReadsSuccess) {
  EXPECT_EQ(GetErrorCode(), 0);
  EXPECT_EQ(GetErrorMsg(), "Success(0)");
  EXPECT_EQ(componentState().tokenType, 2);
  EXPECT_EQ(componentState().gpkiUserDataLength, 4096u);
  EXPECT_EQ(GetDLLVersion(), "4.2.3.30");
}

// A code in the table gives detail + "(code)"; an unknown one gives detail + "Undefined(code) "
// with a trailing blank. Code 0 with an empty detail reads "Success(0)", while 0 with a detail
// keeps that detail, as EveryKnownCodeAndNoOther shows.
TEST(ComponentState, MessageRule) {
  struct Case {
    int code;
    const char* detail;
    const char* message;
  } const cases[] = {
      {36897, "PINCode Error!!", "PINCode Error!!(36897)"},
      {3001, "Other", "OtherUndefined(3001) "},
      {0, "", "Success(0)"},
      {36868, "no token!!", "no token!!(36868)"},
      {38195, "x", "x(38195)"},
      {38197, "x", "xUndefined(38197) "},
  };
  for (const auto& c : cases) {
    setLastError(c.code, c.detail);
    EXPECT_EQ(GetErrorMsg(), c.message) << c.code;
    EXPECT_EQ(GetErrorCode(), c.code);
  }
  resetLastError();
  EXPECT_EQ(componentState().errorDetail, "Success");
}

// The codes sit on both sides of range edges: 38194 to 38196 are known, 38193 and 38197 are not.
TEST(ErrorCodes, TableHoldsEveryRangeOnce) {
  for (int code : {0, 8001, 32790, 32791, 36872, 36873, 38194, 38195, 38196, 36915})
    EXPECT_TRUE(isKnownErrorCode(code)) << code;
  for (int code : {1, 3001, 32792, 36900, 38193, 38197})
    EXPECT_FALSE(isKnownErrorCode(code)) << code;
  const auto table = knownErrorCodes();
  // Strictly rising codes rule out duplicates as well as disorder, since two equal neighbours fail
  // EXPECT_LT.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].code, table[i].code);
}

// The known codes exactly as the table kept as data lists them, each shown as "(code)" and
// its neighbours outside the table as "Undefined(code) ".
TEST(ErrorCodes, EveryKnownCodeAndNoOther) {
  std::vector<int> listed;
  for (const auto& row : nuvarel::test_support::readVectors("pkcs11comp_error_codes.vec"))
    listed.push_back(std::stoi(row.at(0)));
  // Without this, a list read short would show up only as a confusing mismatch further down.
  ASSERT_GT(listed.size(), 60u);
  // The table is in ascending order and vectors compare position by position, so the file's rows
  // may come in any order.
  std::sort(listed.begin(), listed.end());
  std::vector<int> known;
  for (const auto& entry : knownErrorCodes()) known.push_back(entry.code);
  EXPECT_EQ(known, listed);
  const auto isListed = [&](int code) {
    return std::find(listed.begin(), listed.end(), code) != listed.end();
  };
  for (const int code : listed) {
    setLastError(code, "detail");
    EXPECT_EQ(GetErrorMsg(), code == 0 ? "detail(0)" : "detail(" + std::to_string(code) + ")");
    // Neighbours can be known codes themselves: 38195 has 38194 and 38196 beside it, and both are
    // skipped. For 0 the neighbours are -1 and 1.
    for (const int neighbour : {code - 1, code + 1}) {
      if (isListed(neighbour)) continue;
      setLastError(neighbour, "detail");
      EXPECT_EQ(GetErrorMsg(), "detailUndefined(" + std::to_string(neighbour) + ") ");
    }
  }
  resetLastError();
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, Encode) {
  // The explicit length keeps the leading NUL, where a plain literal would end. Four 0xFB bytes
  // split into three, giving "+/v7", and one left over, giving "+w==".
  struct Case {
    std::string in, out;
  } const cases[] = {
      {"", ""},
      {"abc", "YWJj"},
      {std::string("\x00\xFF", 2), "AP8="},
      {"a", "YQ=="},
      {std::string(4, '\xFB'), "+/v7+w=="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64Encode(c.in), c.out) << c.out;
}

// Line breaks are skipped even inside a group of four, as in "YW\r\nJj", but a carriage return
// counts as one only with a line feed after it. Empty input decodes to an empty value, which
// differs from the nullopt of a refusal.
TEST(Base64, DecodeAcceptanceRules) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> out;
  } const cases[] = {
      {"crlf between groups", "YW\r\nJj", "abc"},
      {"bare line feeds", "\nYWJj\n", "abc"},
      {"one pad", "AP8=", std::string("\x00\xFF", 2)},
      {"two pads", "YQ==", "a"},
      {"plus and slash", "+/v7+w==", std::string(4, '\xFB')},
      {"empty", "", ""},
      {"char after pad", "YW=j", std::nullopt},
      {"three pads", "YQ===", std::nullopt},
      {"lone carriage return", "YW\rJj", std::nullopt},
      {"blank", "YW Jj", std::nullopt},
      {"outside alphabet", "YW-j", std::nullopt},
      {"single trailing char", "YWJjZ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = base64Decode(c.in);
    // Has to be an ASSERT: once both sides agree, *c.out below is read only when it holds a value.
    ASSERT_EQ(decoded.has_value(), c.out.has_value()) << c.name;
    if (decoded) {
      EXPECT_EQ(text(*decoded), *c.out) << c.name;
    }
  }
}

// The limit counts decoded bytes, not characters. 4096 and 4097 bytes both encode to 1366 groups,
// 5464 characters, and differ only in padding ("==" against "="), so the length of the text cannot
// tell them apart.
TEST(Base64, CertificateInputsStopAt4096Bytes) {
  const std::string fits = base64Encode(std::string(4096, 'x'));
  const std::string over = base64Encode(std::string(4097, 'x'));
  EXPECT_TRUE(base64DecodeCertificate(fits));
  EXPECT_FALSE(base64DecodeCertificate(over));
  EXPECT_TRUE(base64Decode(over));
}

TEST(CertText, HexText) {
  const unsigned char bytes[] = {0x01, 0xA2, 0x00, 0xFF};
  EXPECT_EQ(hexText(bytes), "01A200FF");
  EXPECT_EQ(hexText({}), "");
}

// Appends the entries in the order given; a field is a short name, a long name or a dotted OID.
// Failures are EXPECTs because ASSERT cannot be used in a function that returns a value.
ossl::Ptr<X509_NAME> makeName(std::initializer_list<std::pair<const char*, std::string>> entries,
                              int type = MBSTRING_UTF8) {
  ossl::Ptr<X509_NAME> name(X509_NAME_new());
  for (const auto& [field, value] : entries) {
    EXPECT_EQ(X509_NAME_add_entry_by_txt(name.get(), field, type,
                                         reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), -1, 0),
              1)
        << field;
  }
  return name;
}

TEST(CertText, NameTextKeepsOrderAndBytes) {
  EXPECT_EQ(nameText(makeName({{"C", "TW"}, {"O", "Example"}, {"CN", "Name"}}).get()),
            "C=TW,O=Example,CN=Name");
  // UTF-8 stays UTF-8, nothing is escaped, unknown attributes use the dotted OID.
  EXPECT_EQ(
      nameText(
          makeName({{"CN", "\xE7\x8E\x8B, \"x\""}, {"1.2.3.4.5", "v"}, {"emailAddress", "a@b"}})
              .get()),
      "CN=\xE7\x8E\x8B, \"x\",1.2.3.4.5=v,emailAddress=a@b");
  // An unknown attribute with a long OID still shows, and the entries after it too.
  std::string longOid = "1.2";
  // The OID text grows to 3 + 40 * 6 = 243 characters, so a short fixed buffer for the dotted form
  // would cut it.
  for (int i = 0; i < 40; ++i) longOid += ".12345";
  EXPECT_EQ(nameText(makeName({{longOid.c_str(), "v"}, {"CN", "Name"}}).get()),
            longOid + "=v,CN=Name");
  EXPECT_EQ(nameText(makeName({}).get()), "");
  EXPECT_EQ(nameText(nullptr), "");
}

TEST(CertText, NameTextGeneralStringRule) {
  // Certificate decoding refuses GeneralString names, so the values are set in place.
  auto name = makeName({{"OU", "-"}, {"OU", "-"}, {"OU", "-"}});
  // Eight bytes are two four-byte characters, "AB". The four bytes 00 01 00 41 have a high byte
  // set and three bytes are no multiple of four, so both are copied as they are. The expected text
  // is 5 + 1 + 7 + 1 + 6 = 20 bytes, counted because it contains NULs.
  const std::string values[] = {std::string("\0\0\0A\0\0\0B", 8), std::string("\0\x01\0A", 4),
                                "ABC"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(X509_NAME_ENTRY_set_data(X509_NAME_get_entry(name.get(), i), V_ASN1_GENERALSTRING,
                                       reinterpret_cast<const unsigned char*>(values[i].data()),
                                       static_cast<int>(values[i].size())),
              1);
  }
  // Four-byte characters narrowed; a high byte set copies whole; other lengths copy whole.
  EXPECT_EQ(nameText(name.get()), std::string("OU=AB,OU=\0\x01\0A,OU=ABC", 20));
}

TEST(CertText, NameTextStopsBefore4096Bytes) {
  const std::string big(3000, 'a');
  // The first two entries take 11 + 3000 = 3011 bytes; the third would add 3007 more and pass
  // 4096, so it is dropped whole and not cut.
  const std::string text = nameText(makeName({{"CN", "x"}, {"1.2.3", big}, {"1.2.4", big}}).get());
  EXPECT_TRUE(text == "CN=x,1.2.3=" + big) << text.size();
  // An entry that fills the text exactly still fits.
  const std::string exact(4096 - 6, 'b');
  EXPECT_EQ(nameText(makeName({{"1.2.3", exact}}).get()).size(), 4096u);
}

// Stores the text unchecked, so malformed times reach the function under test.
ossl::Ptr<ASN1_TIME> makeTime(int type, const std::string& text) {
  ossl::Ptr<ASN1_TIME> time(ASN1_STRING_type_new(type));
  ASN1_STRING_set(time.get(), text.data(), static_cast<int>(text.size()));
  return time;
}

// The process zone must not shift the result: 17:00 UTC becomes 01:00 the next day. Two-digit
// years from 50 on are 19xx and lower ones 20xx. Text that cannot be read gives the epoch, which
// is 08:00 in UTC+8.
TEST(CertText, CertTimeTextIsUtcPlus8InAnyZone) {
  const nuvarel::test_support::ScopedTimeZone zone("America/Los_Angeles");
  struct Case {
    int type;
    const char* in;
    const char* out;
  } const cases[] = {
      {V_ASN1_UTCTIME, "250101170000Z", "20250102010000"},
      {V_ASN1_UTCTIME, "491231235959Z", "20500101075959"},
      {V_ASN1_UTCTIME, "500101000000Z", "19500101080000"},
      {V_ASN1_UTCTIME, "9912312359Z", "20000101075900"},  // no seconds
      {V_ASN1_GENERALIZEDTIME, "20240229160000.123Z", "20240301000000"},
      {V_ASN1_GENERALIZEDTIME, "205001011200Z", "20500101200000"},
      {V_ASN1_UTCTIME, "2501011700", "19700101080000"},  // too short
      {V_ASN1_UTCTIME, "25AB01170000Z", "19700101080000"},
      {V_ASN1_GENERALIZEDTIME, "2025010117Z", "19700101080000"},
  };
  for (const auto& c : cases) EXPECT_EQ(certTimeText(makeTime(c.type, c.in).get()), c.out) << c.in;
  // Month 13 shows that certTimeSeconds reports an unreadable time as an empty result, not as the
  // epoch.
  EXPECT_FALSE(certTimeSeconds(makeTime(V_ASN1_UTCTIME, "251301000000Z").get()));
}

}  // namespace
}  // namespace pkcs11comp
