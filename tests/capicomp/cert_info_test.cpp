/*
 * Reads certificates freshly issued by openssl through CertInfo and the Component getters and
 * compares names, dates, serial, key usage and thumbprint with fixed texts or with openssl's own
 * output. The fixture issues one authority and one end-entity certificate for the whole suite, and
 * the tests share the latter's DER bytes. Dates are expected in local time, so the suite pins the
 * time zone before any test formats one. Input that doesn't decode must give empty texts and an
 * error code.
 */
#include "capicomp/stores/cert_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "capicomp/state/component.h"
#include "capicomp/stores/cert_fields.h"
#include "capicomp/stores/x500_name.h"
#include "platform/store/status.h"
#include "test_support.h"
#include "tests/support/time_zone.h"

namespace capicomp {
namespace {

class CertInfoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // POSIX zone strings count westward, hence the minus sign for a zone east of UTC. Without a
    // fixed zone the expected dates would depend on the machine running the tests.
    zone_ = new nuvarel::test_support::ScopedTimeZone("CST-8");  // UTC+8 without zone files
    dir_ = new test::TempDir;
    // The authority has to be made first, because the next certificate names it as its issuer and
    // is made in the same directory.
    test::makeCert(*dir_, {.name = "ca",
                           .subject = "/C=DE/O=Org/CN=Root CA",
                           .keyUsage = "keyCertSign,cRLSign",
                           .ca = true});
    // The start time is chosen so that local time falls on another day and in another month: 16:00
    // UTC on 31 January is midnight on 1 February at UTC+8. A date formatted in UTC would
    // therefore fail the test.
    alice_ = test::makeCert(*dir_, {.name = "alice",
                                    .subject = "/C=DE/O=Org/CN=Alice Wang",
                                    .serial = "0xA1",
                                    .notBefore = "20240131160000Z",
                                    .issuer = "ca"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete zone_;
  }

  static inline nuvarel::test_support::ScopedTimeZone* zone_ = nullptr;
  static inline test::TempDir* dir_ = nullptr;
  static inline std::vector<std::uint8_t> alice_;
};

// Gives an independent value to compare with. openssl prints a label, an equals sign and the
// value; the label, colons and line break are removed, so "Fingerprint=AB:CD" becomes "ABCD". If
// there is no equals sign, npos + 1 wraps to 0 and the whole text is kept.
std::string opensslField(const std::string& pem, const std::string& option) {
  test::TempDir out;
  test::run("openssl x509 -in " + pem + " -noout " + option + " -out " + out.file("o"));
  const auto bytes = test::readBytes(out.file("o"));
  std::string text(bytes.begin(), bytes.end());
  text = text.substr(text.find('=') + 1);
  std::erase(text, ':');
  std::erase(text, '\n');
  return text;
}

TEST_F(CertInfoTest, TextForms) {
  const CertInfo cert(alice_);
  ASSERT_TRUE(cert.decoded());
  EXPECT_EQ(cert.subject(), "C=DE, O=Org, CN=Alice Wang");
  EXPECT_EQ(cert.issuer(), "C=DE, O=Org, CN=Root CA");
  EXPECT_EQ(cert.subjectCN(), "Alice Wang");
  EXPECT_EQ(cert.issuerCN(), "Root CA");
  EXPECT_EQ(cert.serial(), "00A1");  // the encoding needs a leading zero byte
  EXPECT_EQ(cert.notBefore(DateForm::kCompact), "20240201000000");  // 16:00 UTC, next day at +8
  EXPECT_EQ(cert.notBefore(DateForm::kShort), "2024/02/01");
  EXPECT_EQ(cert.notBefore(DateForm::kFull), "2024/02/01 00:00:00");
  EXPECT_EQ(cert.notAfter(DateForm::kCompact), "20340101080000");
  // digitalSignature (0x80) plus nonRepudiation (0x40): the extension numbers its bits from the
  // most significant one.
  EXPECT_EQ(cert.keyUsage(), 0xC0);
  EXPECT_EQ(cert.thumbprint(), opensslField(dir_->file("alice.pem"), "-fingerprint -sha1"));
}

TEST_F(CertInfoTest, ValidityAtACheckTime) {
  const CertInfo cert(alice_);
  // The start of validity is inclusive: one second before 16:00:00 UTC is too early, and 16:00:00
  // itself is valid.
  EXPECT_EQ(cert.validityAt(1706716799), Validity::kNotYetValid);  // 2024-01-31 15:59:59 UTC
  EXPECT_EQ(cert.validityAt(1706716800), Validity::kValid);
  EXPECT_EQ(cert.validityAt(2019686401), Validity::kExpired);  // a second past 2034-01-01
}

TEST_F(CertInfoTest, NamesWithEveryAbbreviationMultiValuedAndUnicode) {
  test::TempDir dir;
  test::makeCert(dir, {.name = "k", .subject = "/CN=K"});
  // The certificate "k" is made just for its key file. -utf8 is needed for the Chinese name, and
  // -multivalue-rdn makes IT and Ops one name part, which the expected subject joins with " + "
  // instead of a comma.
  ASSERT_TRUE(test::run("openssl req -new -x509 -utf8 -multivalue-rdn -key " + dir.file("k.key") +
                        " -subj '/C=TW/ST=Taipei/L=Xinyi/O=Bank, Inc./OU=IT+OU=Ops/CN=王小明/"
                        "emailAddress=a@b.tw/SN=Wang/serialNumber=A123' -outform DER -out " +
                        dir.file("n.der")));
  const CertInfo cert(test::readBytes(dir.file("n.der")));
  EXPECT_EQ(cert.subject(),
            "C=TW, S=Taipei, L=Xinyi, O=Bank, Inc., OU=IT + OU=Ops, CN=王小明, E=a@b.tw, "
            "SN=Wang, SERIALNUMBER=A123");
  EXPECT_EQ(cert.subjectCN(), "王小明");
  EXPECT_EQ(cert.keyUsage(), 0);
}

TEST(X500Name, UnknownAttributesAndValuesThatAreNotText) {
  ossl::Ptr<X509_NAME> name(X509_NAME_new());
  const unsigned char text[] = "x";
  const unsigned char octets[] = {0x01, 0xAB};
  // The length -1 lets OpenSSL measure the C string, the next -1 appends the entry, and 0 starts a
  // new name part. The octets below have no terminator, so their length is given.
  X509_NAME_add_entry_by_txt(name.get(), "1.2.3.4", MBSTRING_UTF8, text, -1, -1, 0);
  X509_NAME_add_entry_by_txt(name.get(), "CN", V_ASN1_BIT_STRING, octets, 2, -1, 0);
  EXPECT_EQ(x500Name(name.get()), "OID.1.2.3.4=x, CN=#01AB");
}

TEST_F(CertInfoTest, BytesThatAreNotOneCertificate) {
  // A complete certificate followed by one more byte. It must be refused as well, although a
  // decoder that stops at the certificate's end would accept it.
  auto trailing = alice_;
  trailing.push_back(0);
  for (const auto& bytes :
       {std::vector<std::uint8_t>{1, 2, 3}, std::vector<std::uint8_t>{}, trailing}) {
    const CertInfo cert(bytes);
    EXPECT_FALSE(cert.decoded());
    EXPECT_EQ(cert.decodeError(), platform::NTE_BAD_DATA);
    EXPECT_EQ(cert.subject(), "");
    EXPECT_EQ(cert.serial(), "");
    EXPECT_EQ(cert.thumbprint(), "");
    EXPECT_EQ(cert.notAfter(DateForm::kCompact), "");
  }
}

TEST_F(CertInfoTest, SignerFieldOperations) {
  Component component(kPrimaryBuild);
  // A nonzero code is set beforehand, because otherwise a getter that resets it couldn't be told
  // from one that leaves it alone.
  component.errorCode = 5010;
  EXPECT_EQ(GetCertB64(component), "");
  EXPECT_EQ(component.errorCode, 5010);  // GetCertB64 leaves the last result
  EXPECT_EQ(GetCertSubject(component), "");
  EXPECT_EQ(component.errorCode, 0);
  EXPECT_EQ(GetCertKeyUsage(component), 0);

  component.signerCertBytes.assign(alice_);
  const auto pem = test::readBytes(dir_->file("alice.pem"));
  // Without its header line, footer and line breaks, a PEM file is the Base64 of the DER bytes,
  // which is what GetCertB64 must return.
  std::string body(pem.begin(), pem.end());
  body = body.substr(body.find('\n') + 1);
  body = body.substr(0, body.find("-----"));
  std::erase(body, '\n');
  EXPECT_EQ(GetCertB64(component), body);
  EXPECT_EQ(GetCertSubject(component), "C=DE, O=Org, CN=Alice Wang");
  EXPECT_EQ(GetCertSubjectCN(component), "Alice Wang");
  EXPECT_EQ(GetCertIssuer(component), "C=DE, O=Org, CN=Root CA");
  EXPECT_EQ(GetCertSerial(component), "00A1");
  EXPECT_EQ(GetCertNotBefore(component), "20240201000000");
  EXPECT_EQ(GetCertNotAfter(component), "20340101080000");
  // The SHA-1 of the DER as openssl computes it, upper-case hex without separators.
  std::string finger = test::outputOf("openssl x509 -noout -fingerprint -sha1 -in " +
                                      dir_->file("alice.pem"));
  finger = finger.substr(finger.find('=') + 1);
  std::erase(finger, ':');
  std::erase(finger, '\n');
  EXPECT_EQ(GetCertFinger(component), finger);
  EXPECT_EQ(GetCertKeyUsage(component), 0xC0);
}

}  // namespace
}  // namespace capicomp
