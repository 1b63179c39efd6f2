/*
 * Pins the byte layout of RSA key blobs, their passage through parsing and key containers, and the
 * status for malformed ones. Expected fields are read straight from the OpenSSL key, so the layout
 * test doesn't lean on parseKeyBlob. The round trip exports from container A, parses, imports into
 * B under another key spec and compares the two exports.
 */
#include "platform/store/key_blob.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/store/key_container.h"
#include "platform/store/status.h"
#include "tests/platform/store/store_fixture.h"
#include "tests/platform/store/test_pki.h"

namespace {

using platform::PlatformError;

// Reads four bytes with the lowest first: 00 04 00 00 gives 4 << 8 = 1024. The top byte is widened
// to unsigned before its shift, since a value of 0x80 or more shifted by 24 doesn't fit a signed
// int. The caller ensures that at + 4 stays within the vector.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

std::vector<std::uint8_t> littleEndian(const EVP_PKEY& key, const char* param, std::size_t size) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(&key, param, &bn);
  std::vector<std::uint8_t> out(size);
  // Pads with zeros at the high end, because blob fields have a fixed width even when the number
  // happens to be shorter.
  BN_bn2lebinpad(bn, out.data(), static_cast<int>(size));
  BN_free(bn);
  return out;
}

class KeyBlobs : public store_test::TempHome {};

TEST_F(KeyBlobs, HaveTheLittleEndianLayout) {
  auto key = store_test::rsaKey(1024);
  const auto pub = platform::publicKeyBlob(*key, platform::CALG_RSA_SIGN);
  // Eight bytes of type, version and algorithm, then twelve of magic, bit length and exponent,
  // then the modulus: 1024 / 8 = 128.
  ASSERT_EQ(pub.size(), 20u + 128u);
  EXPECT_EQ(std::vector(pub.begin(), pub.begin() + 4), (std::vector<std::uint8_t>{6, 2, 0, 0}));
  EXPECT_EQ(u32(pub, 4), platform::CALG_RSA_SIGN);
  EXPECT_EQ(std::string(pub.begin() + 8, pub.begin() + 12), "RSA1");
  EXPECT_EQ(u32(pub, 12), 1024u);
  EXPECT_EQ(u32(pub, 16), 65537u);
  EXPECT_EQ(std::vector(pub.begin() + 20, pub.end()), littleEndian(*key, "n", 128));

  const auto priv = platform::privateKeyBlob(*key, platform::CALG_RSA_KEYX);
  ASSERT_EQ(priv.size(), 20u + 128 + 5 * 64 + 128);
  EXPECT_EQ(priv[0], platform::PRIVATEKEYBLOB);
  EXPECT_EQ(u32(priv, 4), platform::CALG_RSA_KEYX);
  EXPECT_EQ(std::string(priv.begin() + 8, priv.begin() + 12), "RSA2");
  // Skips header and modulus to offset 148. Five 64-byte fields bring the offset to 468, where the
  // 128-byte private exponent runs to the end at 596.
  std::size_t at = 20 + 128;
  for (const char* param :
       {"rsa-factor1", "rsa-factor2", "rsa-exponent1", "rsa-exponent2", "rsa-coefficient1"}) {
    EXPECT_EQ(std::vector(priv.begin() + at, priv.begin() + at + 64), littleEndian(*key, param, 64))
        << param;
    at += 64;
  }
  EXPECT_EQ(std::vector(priv.begin() + at, priv.end()), littleEndian(*key, "d", 128));
}

TEST_F(KeyBlobs, RoundTripThroughParsingAndContainers) {
  auto source =
      platform::createKeyContainer("Microsoft Enhanced Cryptographic Provider v1.0", 1, "A");
  source->generateKey(platform::AT_SIGNATURE, 1024, platform::CRYPT_EXPORTABLE);
  const auto priv = source->exportPrivateKeyBlob(platform::AT_SIGNATURE);
  const auto pub = source->exportPublicKeyBlob(platform::AT_SIGNATURE);
  EXPECT_EQ(u32(priv, 4), platform::CALG_RSA_SIGN);

  auto parsed = platform::parseKeyBlob(priv);
  EXPECT_EQ(parsed.blobType, platform::PRIVATEKEYBLOB);
  EXPECT_EQ(parsed.algorithm, platform::CALG_RSA_SIGN);
  auto target =
      platform::createKeyContainer("Microsoft Enhanced Cryptographic Provider v1.0", 1, "B");
  target->importPrivateKey(platform::AT_KEYEXCHANGE, *parsed.key, platform::CRYPT_EXPORTABLE);
  const auto again = target->exportPrivateKeyBlob(platform::AT_KEYEXCHANGE);
  EXPECT_EQ(u32(again, 4), platform::CALG_RSA_KEYX) << "the algorithm follows the key spec";
  // Compares from byte 8 on, because bytes 4 to 7 hold the algorithm, which changed with the key
  // spec.
  EXPECT_TRUE(std::equal(priv.begin() + 8, priv.end(), again.begin() + 8, again.end()));

  auto parsedPublic = platform::parseKeyBlob(pub);
  EXPECT_EQ(parsedPublic.blobType, platform::PUBLICKEYBLOB);
  EXPECT_EQ(EVP_PKEY_eq(parsedPublic.key.get(), target->publicKey(platform::AT_KEYEXCHANGE).get()),
            1);
}

TEST_F(KeyBlobs, RejectsMalformedBlobs) {
  auto key = store_test::rsaKey(1024);
  const auto priv = platform::privateKeyBlob(*key, platform::CALG_RSA_KEYX);
  const auto pub = platform::publicKeyBlob(*key, platform::CALG_RSA_KEYX);
  // Takes the blob by value, so each row damages a fresh copy in one place.
  auto edit = [](std::vector<std::uint8_t> b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  auto truncated = priv;
  truncated.pop_back();
  // Structural damage gives NTE_BAD_DATA, while numbers that don't fit together give NTE_BAD_KEY.
  // Setting byte 12 to 8 turns 1024 into 1032, which 16 doesn't divide. The last row flips one bit
  // inside the first prime, leaving header and length valid.
  const struct {
    const char* name;
    std::vector<std::uint8_t> blob;
    std::uint32_t status;
  } cases[] = {
      {"empty", {}, platform::NTE_BAD_DATA},
      {"truncated", truncated, platform::NTE_BAD_DATA},
      {"public type with private magic", edit(priv, 0, platform::PUBLICKEYBLOB),
       platform::NTE_BAD_DATA},
      {"version 3", edit(pub, 1, 3), platform::NTE_BAD_DATA},
      {"bit length not a multiple of 16", edit(pub, 12, 0x08), platform::NTE_BAD_DATA},
      {"prime changed", edit(priv, 20 + 128 + 5, priv[20 + 128 + 5] ^ 0x10), platform::NTE_BAD_KEY},
  };
  for (const auto& row : cases) {
    try {
      platform::parseKeyBlob(row.blob);
      ADD_FAILURE() << row.name;
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.status(), row.status) << row.name;
    }
  }
}

}  // namespace
