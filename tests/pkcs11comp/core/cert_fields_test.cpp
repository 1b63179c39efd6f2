/*
 * Checks how certificate data is read when it is well formed, unusual or broken. The walk over
 * directory attributes is fed hand-made DER and must fill three records, leaving unused ones
 * empty. The extraction tests feed unreadable input and check the error code and detail text left
 * in the component's state.
 */
#include "pkcs11comp/certs/cert_fields.h"

#include <gtest/gtest.h>

#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/error_codes.h"

namespace pkcs11comp {
namespace {

// Takes two digits at a time, so "3019" gives the bytes 30 and 19; an odd last digit is ignored.
Bytes hex(std::string_view text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(
        static_cast<unsigned char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return bytes;
}

TEST(SubjectDirectoryAttributes, Walk) {
  struct Case {
    const char* name;
    const char* der;
    HiCertRecord first, second, third;
  } const cases[] = {
      // SEQUENCE { SEQUENCE { 2.16.886.1.100.2.1, SET { PrintableString "1" } },
      //            SEQUENCE { 1.2.3, SET { UTF8String "ab" } } }
      {"usual layout",
       "3019300E0607608676016402013103130131300706022A0331040C026162",
       {"2.16.886.1.100.2.1", "1"},
       {"1.2.3", "ab"},
       {}},
      {"four attributes, the fourth ignored",
       "3028300806012A3103130131300806012B3103130132300806012C3103130133300806012D3103130134",
       {"1.2", "1"},
       {"1.3", "2"},
       {"1.4", "3"}},
      {"long-form lengths", "30810C3081090602883731810413810141", {"2.999", "A"}, {}, {}},
      {"unknown tag skipped", "300D3009060129040200003102130178", {"1.1", "x"}, {}, {}},
      {"length past the end", "3009300706012931041302", {"1.1", ""}, {}, {}},
      {"empty", "", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const Bytes der = hex(c.der);
    const HiCertTable table = parseSubjectDirectoryAttributes(der);
    const HiCertRecord expected[] = {c.first, c.second, c.third};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(table[i].oid, expected[i].oid) << c.name << " record " << i;
      EXPECT_EQ(table[i].value, expected[i].value) << c.name << " record " << i;
    }
  }
}

TEST(CertFields, UnreadableInputs) {
  // Only a missing input gets the Base64 message; text that is not Base64 gets the same detail as
  // bytes that are no certificate.
  struct Case {
    std::optional<std::string> base64;
    const char* detail;
  } const cases[] = {
      {std::nullopt, "input base64X509 data error!!"},
      {"not base64!", "openssl d2i_X509 error!!"},
      {base64Encode(std::string("\x30\x03\x02\x01\x01", 5)), "openssl d2i_X509 error!!"},
      {base64Encode(std::string(5000, '\x30')), "openssl d2i_X509 error!!"},
  };
  for (const auto& c : cases) {
    // Resets the shared state so that an error left by the previous row cannot satisfy the checks.
    setLastError(0, "Success");
    EXPECT_FALSE(extractCertFields(c.base64, SerialRule::Plain));
    EXPECT_EQ(GetErrorCode(), err::CertParse);
    EXPECT_EQ(componentState().errorDetail, c.detail);
  }
  EXPECT_EQ(certFingerprint("@@"), "");
}

}  // namespace
}  // namespace pkcs11comp
