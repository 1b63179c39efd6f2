/*
 * Checks the DER writer against fixed hex and openssl asn1parse, the reader against hand-made
 * valid and malformed bytes, and the certificate reader against OpenSSL's own encoding of the same
 * certificate. The reader is driven as its callers would do it: next or nextIf takes one element
 * at a time until atEnd. isWellFormed is tested apart from it, as it also looks inside nested
 * elements and limits their depth.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/der/certificate_parts.h"
#include "platform/der/der_reader.h"
#include "platform/der/der_writer.h"
#include "tests/pkcs11comp/sign/crypto_fixture.h"

namespace pkcs11comp {
namespace {

namespace der = platform::der;
using platform::der::CertificateParts;
using platform::der::readCertificateParts;

using der::Bytes;
using testing::hex;

TEST(DerWriter, LengthsTakeTheFewestOctets) {
  // The lengths lie on both sides of each change of form. Up to 127 the length is one octet; from
  // 128 the first octet is 0x80 plus the number of octets that follow, so 256 becomes 82 01 00.
  const struct {
    std::size_t length;
    std::string octets;
  } cases[] = {
      {0, "00"},       {127, "7F"},       {128, "8180"},       {255, "81FF"},
      {256, "820100"}, {65535, "82FFFF"}, {65536, "83010000"}, {0x01000000, "8401000000"},
  };
  for (const auto& c : cases) {
    Bytes out;
    der::appendLength(out, c.length);
    EXPECT_EQ(hex(out), c.octets) << c.length;
  }
}

TEST(DerWriter, IntegersStayNonNegativeAndBitStringsCountSpareBits) {
  // The top bit of 0x8F would make the INTEGER negative, so a zero octet goes in front and the
  // length becomes 3. 0x7F needs none.
  EXPECT_EQ(hex(der::unsignedInteger(Bytes{0x8F, 0x01})), "0203008F01");
  EXPECT_EQ(hex(der::unsignedInteger(Bytes{0x7F})), "02017F");
  EXPECT_EQ(hex(der::smallInteger(1)), "020101");
  // The contents already begin with the count of spare bits, and element adds only tag and length.
  // Here 5 bits of 0xA0 are spare, which leaves the three bits 101.
  EXPECT_EQ(hex(der::element(der::kBitString, Bytes{0x05, 0xA0})), "030205A0");
  EXPECT_EQ(hex(der::constructed(0xA1, {der::null(), der::octetString(Bytes{1})})),
            "A1050500040101");
}

TEST(DerWriter, LongElementsParseWithOpenssl) {
  testing::TempFolder folder;
  // 70000 is 0x011170, so the OCTET STRING and the SEQUENCE around it both need three length
  // octets.
  const Bytes big(70000, 0x41);
  const Bytes encoded = der::sequence({der::octetString(big), der::smallInteger(7)});
  testing::writeFile(folder.file("big.der"), encoded);
  const testing::CommandResult parsed =
      testing::run("openssl asn1parse -inform DER -in " + folder.file("big.der"));
  ASSERT_EQ(parsed.status, 0) << parsed.output;
  EXPECT_NE(parsed.output.find("l=70000 prim: OCTET STRING"), std::string::npos) << parsed.output;
  EXPECT_NE(parsed.output.find("INTEGER           :07"), std::string::npos) << parsed.output;
}

TEST(DerReader, ReadsShortLongAndHighTagForms) {
  const Bytes input{0x30, 0x81, 0x03, 0x02, 0x01, 0x05,  // SEQUENCE, long-form length
                    0x9F, 0x81, 0x00, 0x01, 0xAA,        // [128] IMPLICIT, high-tag form
                    0x04, 0x00};                         // empty OCTET STRING
  der::Reader reader(input);
  auto sequence = reader.next();
  ASSERT_TRUE(sequence);
  EXPECT_TRUE(sequence->is(der::kSequence));
  EXPECT_EQ(sequence->contents.size(), 3u);
  // One tag octet, two length octets and three of contents. The length 81 03 would fit the short
  // form, and the reader accepts it all the same.
  EXPECT_EQ(sequence->encoding.size(), 6u);
  auto high = reader.next();
  ASSERT_TRUE(high);
  EXPECT_EQ(high->tagClass(), 2);
  // The low five bits of 0x9F are all set, so the number follows in groups of seven bits: 81 00 is
  // 1 * 128 + 0 = 128.
  EXPECT_EQ(high->tagNumber, 128u);
  // 0x9F begins every context-specific primitive tag in high form, so it cannot identify one and
  // must not match.
  EXPECT_FALSE(high->is(0x9F));
  EXPECT_EQ(hex(Bytes(high->contents.begin(), high->contents.end())), "AA");
  auto empty = reader.nextIf(der::kOctetString);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->contents.empty());
  EXPECT_TRUE(reader.atEnd());
  EXPECT_FALSE(reader.next());
}

TEST(DerReader, RefusesMalformedAndHostileInput) {
  // Some of these would parse if a single check were dropped. "high tag padded" is tag number 1
  // with a needless leading zero group, and "high tag too long" has five groups, 35 bits of tag
  // number. "2 GiB claim" is 0x80000000, which turns negative in a signed 32-bit length.
  const struct {
    const char* name;
    Bytes input;
  } cases[] = {
      {"empty", {}},
      {"tag only", {0x30}},
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}},
      {"length past the end", {0x04, 0x05, 0x01, 0x02}},
      {"long length past the end", {0x04, 0x82, 0x01, 0x00, 0x01}},
      {"2 GiB claim", {0x04, 0x84, 0x80, 0x00, 0x00, 0x00, 0x01}},
      {"five length octets", {0x04, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"length octets cut", {0x04, 0x82, 0x01}},
      {"high tag cut", {0x9F, 0x81}},
      {"high tag padded", {0x9F, 0x80, 0x01, 0x00}},
      {"high tag too long", {0x9F, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    der::Reader reader(c.input);
    EXPECT_FALSE(reader.next()) << c.name;
    // A failed read moves the reader to its end, so a loop that runs until atEnd stops on bad
    // input.
    EXPECT_TRUE(reader.atEnd()) << c.name;
    EXPECT_FALSE(der::isWellFormed(c.input, 8)) << c.name;
  }
}

TEST(DerReader, WellFormedNeedsChildrenInsideParentsAndBoundedDepth) {
  // A child claiming more than its parent holds, though the bytes exist after the parent.
  EXPECT_FALSE(der::isWellFormed(Bytes{0x30, 0x03, 0x04, 0x03, 0x01, 0x02, 0x03}, 8));
  EXPECT_FALSE(der::isWellFormed(Bytes{0x30, 0x00, 0x00}, 8)) << "trailing byte";
  EXPECT_TRUE(der::isWellFormed(Bytes{0x30, 0x03, 0x04, 0x01, 0x07}, 8));

  Bytes nested = der::octetString(Bytes{1});
  // The OCTET STRING is level 1 and the loop wraps it 39 times, which makes 40 levels: a limit of
  // 40 just holds them and 39 does not.
  for (int level = 1; level < 40; ++level) nested = der::sequence({nested});
  EXPECT_TRUE(der::isWellFormed(nested, 40));
  EXPECT_FALSE(der::isWellFormed(nested, 39));
}

TEST(CertificateParts, CopiesIssuerAndSerialAndRefusesDamagedCertificates) {
  testing::Identity id = testing::makeIdentity({.serial = 0x8F01});
  const Bytes cert = testing::certificateDer(id.certificate.get());

  std::optional<CertificateParts> parts = readCertificateParts(cert);
  ASSERT_TRUE(parts);
  unsigned char* issuer = nullptr;
  // With a null pointer OpenSSL allocates the buffer, hence the OPENSSL_free below. The encoding
  // includes the name's tag and length, so parts->issuer must include them too.
  const int issuerLength = i2d_X509_NAME(X509_get_issuer_name(id.certificate.get()), &issuer);
  EXPECT_EQ(Bytes(parts->issuer.begin(), parts->issuer.end()),
            Bytes(issuer, issuer + issuerLength));
  OPENSSL_free(issuer);
  // The serial is the INTEGER's contents as they stand, with the zero octet that keeps 0x8F01
  // positive.
  EXPECT_EQ(hex(Bytes(parts->serialNumber.begin(), parts->serialNumber.end())), "008F01");

  Bytes trailing = cert;
  trailing.push_back(0);
  EXPECT_FALSE(readCertificateParts(trailing));
  EXPECT_FALSE(readCertificateParts(std::span(cert).first(cert.size() - 1)));
  EXPECT_FALSE(readCertificateParts(der::sequence({der::smallInteger(1)})));
  Bytes wrongOuter = cert;
  // Only the outer tag changes; the length and everything inside stay valid.
  wrongOuter[0] = der::kSet;
  EXPECT_FALSE(readCertificateParts(wrongOuter));
}

}  // namespace
}  // namespace pkcs11comp
