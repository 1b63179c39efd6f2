// The two SignedData builders, checked with the openssl command line.
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <span>
#include <string>

#include "pkcs11comp/sign/attached_signed_data.h"
#include "pkcs11comp/sign/detached_signed_data.h"
#include "pkcs11comp/sign/input_file.h"
#include "pkcs11comp/sign/rsa_signature.h"
#include "pkcs11comp/sign/sha1.h"
#include "platform/der/certificate_parts.h"
#include "tests/pkcs11comp/sign/crypto_fixture.h"
#include "tests/support/der_builder.h"

namespace pkcs11comp {
namespace {

using testing::Bytes;
using testing::run;

// Fixture that signs with one identity and checks the result with OpenSSL. The identity is made
// once for the suite and shared through the static pointer, so a test must not change it. The
// temporary folder belongs to the fixture object, and googletest makes a new object for each test,
// so files never pass from one test to the next.
class SignedDataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The serial 0x8F01 is 36609 in decimal, the number the detached test looks for. Its top bit
    // is set, so DER needs a leading zero byte (02 03 00 8F 01); without it the serial would read
    // as negative.
    signer_ = new testing::Identity(testing::makeIdentity({.serial = 0x8F01}));
  }
  static void TearDownTestSuite() { delete signer_; }

  // "openssl cms -verify" of a DER file; the content it extracts goes to content.bin.
  testing::CommandResult verify(const std::string& der, const std::string& extra = "") {
    // Also leaves signer.crt in the folder, which the attached test reads later, so that test must
    // call verify() first.
    testing::writePem(*signer_, folder_.path(), "signer");
    // -noverify skips only the check of the certificate chain; the signature and the digest are
    // still checked. -binary keeps OpenSSL from translating line ends, which would change the
    // bytes that are hashed.
    return run("openssl cms -verify -noverify -binary -inform DER -in " + der + " " + extra +
               " -out " + folder_.file("content.bin"));
  }
  std::string asn1(const std::string& der) {
    // The exit status is dropped, so a failed parse shows only as missing text. A test that
    // expects some text to be absent should therefore also look for text that must be there.
    return run("openssl asn1parse -inform DER -in " + der).output;
  }
  // OpenSSL's PKCS#1 v1.5 signature of `digestInfo` with the signer's key; empty on failure.
  static Bytes opensslSignature(std::span<const std::uint8_t> digestInfo) {
    // No digest is set on this context, so EVP_PKEY_sign pads its input as it stands. Callers must
    // pass the whole DigestInfo, not the bare hash.
    ossl::Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(signer_->key.get(), nullptr));
    // In and out: first the room in the buffer, then the length of the signature. 512 bytes hold a
    // signature of an RSA key of up to 4096 bits; a longer key makes the call fail and the result
    // empty.
    std::size_t length = 512;
    Bytes signature(length);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(ctx.get(), signature.data(), &length, digestInfo.data(), digestInfo.size()) !=
            1) {
      return {};
    }
    signature.resize(length);
    return signature;
  }

  static testing::Identity* signer_;
  testing::TempFolder folder_;
};

testing::Identity* SignedDataTest::signer_ = nullptr;

TEST_F(SignedDataTest, AttachedEmbedsTheBytesWithoutAttributes) {
  // The zero byte shows that the content is taken by its length and not as a C string; both bytes
  // must come back as 4100 in the dump.
  const Bytes content{0x41, 0x00};
  AttachedSignature signature =
      signAttached(signer_->certificate.get(), signer_->key.get(), content);
  ASSERT_TRUE(signature.ok) << static_cast<int>(signature.failedStep);
  testing::writeFile(folder_.file("attached.der"), signature.der);

  const testing::CommandResult verified = verify(folder_.file("attached.der"));
  ASSERT_EQ(verified.status, 0) << verified.output;
  EXPECT_EQ(testing::readFile(folder_.file("content.bin")), content);

  const std::string parsed = asn1(folder_.file("attached.der"));
  EXPECT_NE(parsed.find(":pkcs7-signedData"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find(":sha256"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find(":rsaEncryption"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("[HEX DUMP]:4100"), std::string::npos) << parsed;
  EXPECT_EQ(parsed.find(":contentType"), std::string::npos) << "no signed attributes";
  EXPECT_EQ(parsed.find(":signingTime"), std::string::npos) << parsed;

  const testing::CommandResult noAttributes =
      run("openssl cms -cmsout -print -inform DER -in " + folder_.file("attached.der"));
  EXPECT_NE(noAttributes.output.find("signedAttrs:\n          <ABSENT>"), std::string::npos)
      << noAttributes.output;

  // The signature is the plain RSA signature of the content's SHA-256 DigestInfo.
  const unsigned char* cursor = signature.der.data();
  // d2i_PKCS7 moves the pointer it is given past what it has read, hence the separate cursor.
  const ossl::Ptr<PKCS7> parsedSignature(
      d2i_PKCS7(nullptr, &cursor, static_cast<long>(signature.der.size())));
  ASSERT_TRUE(parsedSignature);
  // The signer info and its enc_digest are borrowed from parsedSignature, which has to outlive
  // both.
  const PKCS7_SIGNER_INFO* signerInfo =
      sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(parsedSignature.get()), 0);
  ASSERT_NE(signerInfo, nullptr);
  const ASN1_OCTET_STRING* rsaSignature = signerInfo->enc_digest;
  testing::writeFile(folder_.file("signature.bin"),
                     Bytes(rsaSignature->data, rsaSignature->data + rsaSignature->length));
  testing::writeFile(folder_.file("content.raw"), content);
  // Takes the public key out of signer.crt and lets dgst hash content.raw itself. A signature made
  // over signed attributes instead of the content would fail here.
  const testing::CommandResult plain =
      run("openssl x509 -in " + folder_.file("signer.crt") + " -pubkey -noout -out " +
          folder_.file("signer.pub") + " && openssl dgst -sha256 -verify " +
          folder_.file("signer.pub") + " -signature " + folder_.file("signature.bin") + " " +
          folder_.file("content.raw"));
  EXPECT_EQ(plain.status, 0) << plain.output;
}

TEST_F(SignedDataTest, DetachedCarriesThreeAttributesAndVerifiesAgainstTheFile) {
  const Bytes file(10000, 0x5A);
  testing::writeFile(folder_.file("file.bin"), file);
  const Bytes cert = testing::certificateDer(signer_->certificate.get());
  std::optional<CertificateParts> parts = readCertificateParts(cert);
  ASSERT_TRUE(parts);

  // Read once, because the same second goes into the attributes and into the text expected below;
  // a second call could fall into the next second.
  const std::time_t now = std::time(nullptr);
  const Sha1Digest fileDigest = sha1(file);
  const der::Bytes attributes = signedAttributesSet(fileDigest, now);
  // The signature covers the file only indirectly: the file's SHA-1 goes into the attributes, and
  // the SHA-1 of the encoded attributes is what gets signed.
  const Bytes signature = opensslSignature(sha1DigestInfo(sha1(attributes)));
  ASSERT_FALSE(signature.empty());

  testing::writeFile(folder_.file("detached.der"),
                     detachedSignedData(cert, *parts, attributes, signature));
  const testing::CommandResult verified =
      verify(folder_.file("detached.der"), "-content " + folder_.file("file.bin"));
  ASSERT_EQ(verified.status, 0) << verified.output;

  // Same length and one different byte value, so only the digest can tell this file from the
  // signed one.
  testing::writeFile(folder_.file("other.bin"), Bytes(10000, 0x5B));
  EXPECT_NE(verify(folder_.file("detached.der"), "-content " + folder_.file("other.bin")).status,
            0);

  const std::string parsed = asn1(folder_.file("detached.der"));
  const std::size_t contentType = parsed.find(":contentType");
  const std::size_t signingTime = parsed.find(":signingTime");
  const std::size_t messageDigest = parsed.find(":messageDigest");
  // find() gives npos, the largest size_t, for text that is absent. A missing contentType has to
  // stop the test here, before positions are compared.
  ASSERT_NE(contentType, std::string::npos) << parsed;
  EXPECT_LT(contentType, signingTime);
  EXPECT_LT(signingTime, messageDigest);
  // The run of spaces is asn1parse's column padding and has to match exactly.
  EXPECT_NE(parsed.find("UTCTIME           :" + signingTimeText(now)), std::string::npos);
  EXPECT_NE(parsed.find("[HEX DUMP]:" + testing::hex(Bytes(fileDigest.begin(), fileDigest.end()))),
            std::string::npos)
      << parsed;
  EXPECT_NE(parsed.find(":sha1"), std::string::npos);
  // Detached: the inner contentInfo is the data OID alone.
  EXPECT_EQ(parsed.find("prim: OCTET STRING      [HEX DUMP]:5A5A"), std::string::npos);

  const testing::CommandResult printed =
      run("openssl cms -cmsout -print -inform DER -in " + folder_.file("detached.der"));
  EXPECT_NE(printed.output.find("eContent: <ABSENT>"), std::string::npos) << printed.output;
  EXPECT_NE(printed.output.find("serialNumber: 36609"), std::string::npos) << printed.output;
}

using nuvarel::test_support::der::joined;
using nuvarel::test_support::der::kNull;
using nuvarel::test_support::der::oid;
using nuvarel::test_support::der::pkcsOid;
using nuvarel::test_support::der::tlv;

// A DER INTEGER of value 1: tag 02, length 01, value 01. It serves as the version of both the
// SignedData and the SignerInfo.
const Bytes kVersionOne = {0x02, 0x01, 0x01};
const Bytes kData = pkcsOid({0x07, 0x01});
const Bytes kSignedData = pkcsOid({0x07, 0x02});
const Bytes kRsaWithNull = tlv(0x30, joined({pkcsOid({0x01, 0x01}), kNull}));

// The issuer Name and serialNumber of the certificate, as OpenSSL reads them.
Bytes issuerAndSerialNumber(X509* certificate) {
  using nuvarel::test_support::der::encoded;
  return tlv(0x30, joined({encoded(i2d_X509_NAME, X509_get_issuer_name(certificate)),
                           encoded(i2d_ASN1_INTEGER, X509_get0_serialNumber(certificate))}));
}

// The detached SignedData byte for byte: every element at its place, each value taken from
// OpenSSL's reading of the certificate, OpenSSL's SHA-1 of the file and the C library's UTC
// time, so that a field out of place, of the wrong tag or length, or missing shows.
TEST_F(SignedDataTest, DetachedIsTheExactRecordOfItsFields) {
  const Bytes file(5000, 0x5A);
  const Bytes cert = testing::certificateDer(signer_->certificate.get());
  std::optional<CertificateParts> parts = readCertificateParts(cert);
  ASSERT_TRUE(parts);
  // 3723 is 3600 + 2 * 60 + 3, so the text must be 260101010203Z. Hour, minute and second differ
  // and all need a leading zero, so swapped or unpadded fields show.
  const std::time_t now = 1767225600 + 3723;  // 2026-01-01 01:02:03 UTC
  // Not a real signature: the builder only has to place these bytes, and nothing verifies them
  // here. At 256 bytes the length needs the long form, 82 01 00.
  const Bytes signature(256, 0xC3);

  Bytes fileDigest(20);
  SHA1(file.data(), file.size(), fileDigest.data());
  // The text is 13 characters and a terminating zero, 14 bytes in all; strftime returns the 13
  // without the zero.
  char time[16];
  std::tm utc{};
  ASSERT_EQ(std::strftime(time, sizeof time, "%y%m%d%H%M%SZ", gmtime_r(&now, &utc)), 13u);

  const Bytes sha1WithNull = tlv(0x30, joined({oid({0x2B, 0x0E, 0x03, 0x02, 0x1A}), kNull}));
  // DER sorts the members of a SET OF by their encoded bytes. The three start with 30 18, 30 1C
  // and 30 23, as their contents are 24, 28 and 35 bytes long, which gives this order.
  const Bytes attributes = joined({
      tlv(0x30, joined({pkcsOid({0x09, 0x03}), tlv(0x31, kData)})),
      tlv(0x30, joined({pkcsOid({0x09, 0x05}), tlv(0x31, tlv(0x17, Bytes(time, time + 13)))})),
      tlv(0x30, joined({pkcsOid({0x09, 0x04}), tlv(0x31, tlv(0x04, fileDigest))})),
  });
  // The attributes stand here under the tag A0, while signedAttributesSet returns them under the
  // SET tag 31, the form that is hashed for the signature. The contents are the same; only the
  // outer tag differs.
  const Bytes signerInfo =
      tlv(0x30, joined({kVersionOne, issuerAndSerialNumber(signer_->certificate.get()),
                        sha1WithNull, tlv(0xA0, attributes), kRsaWithNull, tlv(0x04, signature)}));
  const Bytes expected = tlv(
      0x30,
      joined({kSignedData,
              tlv(0xA0, tlv(0x30, joined({kVersionOne, tlv(0x31, sha1WithNull), tlv(0x30, kData),
                                          tlv(0xA0, cert), tlv(0x31, signerInfo)})))}));

  Sha1Digest digest;
  std::copy(fileDigest.begin(), fileDigest.end(), digest.begin());
  const der::Bytes attributesSet = signedAttributesSet(digest, now);
  // Compared as hex so that a failure prints readable bytes. This check comes first, so a wrong
  // attribute shows apart from a fault in the surrounding record.
  EXPECT_EQ(testing::hex(Bytes(attributesSet.begin(), attributesSet.end())),
            testing::hex(tlv(0x31, attributes)));
  const der::Bytes built = detachedSignedData(cert, *parts, attributesSet, signature);
  EXPECT_EQ(testing::hex(Bytes(built.begin(), built.end())), testing::hex(expected));
}

// The attached SignedData byte for byte, its signature made here with OpenSSL's RSA over the
// SHA-256 DigestInfo of the content (PKCS#1 v1.5 signatures are deterministic).
TEST_F(SignedDataTest, AttachedIsTheExactRecordOfItsFields) {
  // 300 bytes is 0x012C, so the content's length takes the long form 82 01 2C, and so do the
  // lengths of the elements around it.
  const Bytes content(300, 0x41);
  const AttachedSignature signature =
      signAttached(signer_->certificate.get(), signer_->key.get(), content);
  ASSERT_TRUE(signature.ok) << static_cast<int>(signature.failedStep);

  const Bytes sha256 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  const Bytes sha256WithNull = tlv(0x30, joined({oid(sha256), kNull}));
  Bytes digest(32);
  SHA256(content.data(), content.size(), digest.data());
  // The algorithm takes 15 bytes and the digest with its header 34, so the DigestInfo is 49 bytes
  // behind a two-byte header, 51 in all.
  const Bytes digestInfo = tlv(0x30, joined({sha256WithNull, tlv(0x04, digest)}));
  const Bytes rsa = opensslSignature(digestInfo);
  ASSERT_FALSE(rsa.empty());

  const Bytes cert = testing::certificateDer(signer_->certificate.get());
  // Without signed attributes the signature algorithm follows the digest algorithm directly; there
  // is no A0 element between them.
  const Bytes signerInfo =
      tlv(0x30, joined({kVersionOne, issuerAndSerialNumber(signer_->certificate.get()),
                        sha256WithNull, kRsaWithNull, tlv(0x04, rsa)}));
  const Bytes expected = tlv(
      0x30,
      joined({kSignedData,
              tlv(0xA0, tlv(0x30, joined({kVersionOne, tlv(0x31, sha256WithNull),
                                          tlv(0x30, joined({kData, tlv(0xA0, tlv(0x04, content))})),
                                          tlv(0xA0, cert), tlv(0x31, signerInfo)})))}));
  EXPECT_EQ(testing::hex(signature.der), testing::hex(expected));
}

TEST(StreamedDigest, CoversTheWholeFileAndRefusesOneCutShortWhileRead) {
  testing::TempFolder folder;
  const std::string path = folder.file("data.bin");
  // 8197 bytes, not a multiple of 4096, so the digest must also take in a short tail.
  testing::writeFile(path, Bytes(2 * 4096 + 5, 0x33));
  const StreamedDigest whole = sha1OfFile(path);
  ASSERT_EQ(whole.status, StreamedDigestStatus::kOk);
  // With -r openssl prints the digest before the file name. cut keeps its 40 hex digits and the
  // line end, hence the added newline, and tr matches the upper case of testing::hex.
  EXPECT_EQ(testing::hex(Bytes(whole.digest.begin(), whole.digest.end())) + "\n",
            run("openssl dgst -sha1 -r " + path + " | cut -c1-40 | tr a-f A-F").output);

  // Cut short after opening: the digest of a part of the file must not pass for the file's.
  for (const off_t cut : {off_t{4096 + 100}, off_t{0}}) {
    // Opened before the cut, so the file shrinks under a descriptor already held. A read at the
    // new end reports end of file and not an error, so the shortfall has to be noticed by other
    // means. The cuts leave 4196 bytes and none.
    std::optional<InputFile> file = InputFile::open(path);
    ASSERT_TRUE(file);
    ASSERT_EQ(::truncate(path.c_str(), cut), 0);
    EXPECT_EQ(sha1OfFile(*file).status, StreamedDigestStatus::kReadError) << cut;
    // Back to full length, so that the next cut starts from a whole file.
    testing::writeFile(path, Bytes(2 * 4096 + 5, 0x33));
  }
}

TEST(SigningTime, IsUtcTimeOfTheCall) {
  EXPECT_EQ(signingTimeText(0), "700101000000Z");
  // The last second of 2026 in UTC. Local time anywhere east of Greenwich would already give 2027.
  EXPECT_EQ(signingTimeText(1798761599), "261231235959Z");
}

}  // namespace
}  // namespace pkcs11comp
