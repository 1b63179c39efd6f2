// Triple DES and the envelope builder, checked with the openssl command line.
#include <gtest/gtest.h>

#include <string>

#include "pkcs11comp/crypt/envelope.h"
#include "pkcs11comp/crypt/triple_des.h"
#include "tests/pkcs11comp/sign/crypto_fixture.h"

namespace pkcs11comp {
namespace {

using testing::Bytes;

// Copies exactly key.size() characters and checks nothing, so a shorter text would be read past
// its end and a longer one is cut silently. The keys used here have 24 characters, one 8-byte DES
// key for each of the three passes.
TripleDesKey keyOf(const std::string& text) {
  TripleDesKey key{};
  std::copy_n(text.begin(), key.size(), key.begin());
  return key;
}

TEST(TripleDes, AgreesWithOpensslEncAndRoundTrips) {
  testing::TempFolder folder;
  const std::string keyText = "0123456789abcdefghijklmn";
  const TripleDesKey key = keyOf(keyText);
  // Lengths around the block size: a full block of padding is added at 8 and 16.
  for (std::size_t length : {1u, 7u, 8u, 9u, 16u, 1000u}) {
    const Bytes plain(length, static_cast<std::uint8_t>('a' + length % 26));
    testing::writeFile(folder.file("plain.bin"), plain);
    // openssl gets the key as hex and an IV of eight zero bytes, so the ciphertexts below are
    // equal only if tripleDesEncrypt starts from the same IV and pads the same way.
    const testing::CommandResult enc =
        testing::run("openssl enc -des-ede3-cbc -K " + testing::hex(testing::bytesOf(keyText)) +
                     " -iv 0000000000000000 -in " + folder.file("plain.bin") + " -out " +
                     folder.file("cipher.bin"));
    ASSERT_EQ(enc.status, 0) << enc.output;

    CipherResult cipher = tripleDesEncrypt(key, plain);
    ASSERT_TRUE(cipher.ok);
    // Padding adds 1 to 8 bytes: length 7 gives 7 - 7 + 8 = 8, length 8 gives 8 - 0 + 8 = 16, and
    // 1000 gives 1008.
    EXPECT_EQ(cipher.bytes.size(), length - length % 8 + 8);
    EXPECT_EQ(cipher.bytes, testing::readFile(folder.file("cipher.bin"))) << length;

    CipherResult back = tripleDesDecrypt(key, cipher.bytes);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.bytes, plain);
  }
}

TEST(TripleDes, DamagedInputFailsAtTheFinalStep) {
  const TripleDesKey key = keyOf("0123456789abcdefghijklmn");
  // Eight bytes of content become 16 bytes of ciphertext, the second block being padding alone.
  // Cutting off 3 leaves 13, which is no whole number of blocks.
  CipherResult cipher = tripleDesEncrypt(key, Bytes(8, 0x41));
  ASSERT_TRUE(cipher.ok);

  const struct {
    const char* name;
    TripleDesKey key;
    Bytes input;
  } cases[] = {
      {"other key", keyOf("ABCDEFGHIJKLMNOPQRSTUVWX"), cipher.bytes},
      {"cut short", key, Bytes(cipher.bytes.begin(), cipher.bytes.end() - 3)},
      {"empty", key, {}},
  };
  for (const auto& c : cases) {
    CipherResult result = tripleDesDecrypt(c.key, c.input);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.failedStep, CipherStep::kFinal) << c.name;
    // With the other key the first block can be decrypted before the padding check fails, so this
    // also requires that such partial output is not handed back.
    EXPECT_TRUE(result.bytes.empty()) << c.name;
  }
}

TEST(Envelope, OpensWithTheRecipientsKeyInOpensslCms) {
  testing::TempFolder folder;
  testing::Identity recipient = testing::makeIdentity({.commonName = "Recipient"});
  testing::writePem(recipient, folder.path(), "r");
  // "AB" in UTF-16LE. The zero bytes would expose code that treats the content as a C string.
  const Bytes content{0x41, 0x00, 0x42, 0x00};

  Envelope envelope = envelopeFor(recipient.certificate.get(), content);
  ASSERT_TRUE(envelope.ok) << static_cast<int>(envelope.failedStep);
  testing::writeFile(folder.file("env.der"), envelope.der);
  // The certificate given as -recip selects the recipient entry in the envelope and r.key unwraps
  // the content key, so success shows that the envelope names this recipient and was encrypted to
  // its public key.
  const testing::CommandResult opened = testing::run(
      "openssl cms -decrypt -inform DER -in " + folder.file("env.der") + " -recip " +
      folder.file("r.crt") + " -inkey " + folder.file("r.key") + " -out " + folder.file("out"));
  ASSERT_EQ(opened.status, 0) << opened.output;
  EXPECT_EQ(testing::readFile(folder.file("out")), content);

  const testing::CommandResult parsed =
      testing::run("openssl asn1parse -inform DER -in " + folder.file("env.der"));
  EXPECT_NE(parsed.output.find(":pkcs7-envelopedData"), std::string::npos) << parsed.output;
  EXPECT_NE(parsed.output.find(":des-ede3-cbc"), std::string::npos) << parsed.output;
  EXPECT_NE(parsed.output.find(":rsaEncryption"), std::string::npos) << parsed.output;
}

TEST(Envelope, RefusesARecipientWithoutAnRsaKey) {
  // The content key is wrapped with RSA, which an EC key cannot do. The refusal has a step of its
  // own, so callers can tell it from a failed encryption.
  testing::Identity ec = testing::makeIdentity({.kind = testing::KeyKind::kEcP256});
  Envelope envelope = envelopeFor(ec.certificate.get(), Bytes{1});
  EXPECT_FALSE(envelope.ok);
  EXPECT_EQ(envelope.failedStep, EnvelopeStep::kNotRsa);
}

}  // namespace
}  // namespace pkcs11comp
