/*
 * Exercises key containers through their whole life: creation, key generation, export, signing,
 * decryption, deletion, and the step from volatile to stored. Most tests make a container under a
 * short name and then reach it again through a second object, the other provider name or another
 * process, to show which state belongs to the container and which to the object. Failures are
 * compared by status code through `statusOf`. Results are checked independently with OpenSSL where
 * possible, using the container's public key or a handle that stands for its private key. A
 * container reaches the store only with its first key, so many checks depend on `generateKey`
 * having run before them.
 */
#include "platform/store/key_container.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "platform/store/crypto_database.h"
#include "platform/store/key_blob.h"
#include "platform/store/key_provider.h"
#include "platform/store/status.h"
#include "tests/platform/store/store_fixture.h"
#include "tests/platform/store/test_pki.h"
#include "tests/platform/store/thrown_status.h"

namespace {

using platform::AT_KEYEXCHANGE;
using platform::AT_SIGNATURE;
using platform::CRYPT_EXPORTABLE;
using platform::HashAlgorithm;

constexpr const char* kEnhanced = "Microsoft Enhanced Cryptographic Provider v1.0";
// Each provider name goes with its own type, `PROV_RSA_FULL` for the first and `PROV_RSA_AES` for
// this one; a mismatched pair is refused.
constexpr const char* kAes = "Microsoft Enhanced RSA and AES Cryptographic Provider";

using store_test::statusOf;

// The buffer is sized from the algorithm, so the combined MD5 and SHA-1 digest gets its 36 bytes.
std::vector<std::uint8_t> digestOf(const EVP_MD* md, const std::string& text) {
  std::vector<std::uint8_t> out(EVP_MD_get_size(md));
  EVP_Digest(text.data(), text.size(), out.data(), nullptr, md, nullptr);
  return out;
}

// OpenSSL allocates the number because `bn` starts null, so it must be freed here. The output has
// no leading zero bytes, being exactly `BN_num_bytes` long.
std::vector<std::uint8_t> bigEndian(const EVP_PKEY& key, const char* param) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(&key, param, &bn);
  std::vector<std::uint8_t> out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

class KeyContainers : public store_test::TempHome {};

TEST_F(KeyContainers, LifecycleAndProviderChecks) {
  auto created = platform::createKeyContainer(kEnhanced, platform::PROV_RSA_FULL, "C-1");
  EXPECT_EQ(created->name(), "C-1");
  // A new container without a key is a usable object: asking about a key gives an empty result,
  // while exporting one fails.
  EXPECT_FALSE(created->keyInfo(AT_KEYEXCHANGE));
  EXPECT_EQ(statusOf([&] { created->exportPublicKeyBlob(AT_KEYEXCHANGE); }), platform::NTE_NO_KEY);

  // No key has been generated yet, so "C-1" is not stored. The first two rows still expect
  // provider errors, which means the provider is checked before the name is looked up.
  const struct {
    const char* name;
    std::function<void()> call;
    std::uint32_t status;
  } cases[] = {
      {"unknown provider", [] { platform::openKeyContainer("Other CSP", 1, "C-1"); },
       platform::NTE_KEYSET_NOT_DEF},
      {"wrong type", [] { platform::openKeyContainer(kEnhanced, 24, "C-1"); },
       platform::NTE_BAD_PROV_TYPE},
      {"missing container", [] { platform::openKeyContainer(kEnhanced, 1, "C-2"); },
       platform::NTE_BAD_KEYSET},
      {"empty name", [] { platform::createKeyContainer(kEnhanced, 1, ""); },
       platform::ERROR_INVALID_PARAMETER},
      {"bad length", [&] { created->generateKey(AT_SIGNATURE, 3072, 0); }, platform::NTE_BAD_FLAGS},
      {"bad key spec", [&] { created->generateKey(3, 1024, 0); }, platform::NTE_BAD_ALGID},
  };
  for (const auto& c : cases) EXPECT_EQ(statusOf(c.call), c.status) << c.name;

  // Of two creations of one name, the first to store a key keeps it.
  auto rival = platform::createKeyContainer(kEnhanced, 1, "C-1");
  // The name was still free when `rival` was made, since neither object had stored anything. The
  // clash therefore shows only when the second one tries to store its key.
  created->generateKey(AT_SIGNATURE, 1024, CRYPT_EXPORTABLE | platform::CRYPT_ARCHIVABLE);
  EXPECT_EQ(statusOf([&] { rival->generateKey(AT_SIGNATURE, 1024, 0); }), platform::NTE_EXISTS);
  EXPECT_EQ(statusOf([] { platform::createKeyContainer(kEnhanced, 1, "C-1"); }),
            platform::NTE_EXISTS);

  // The providers share their key storage.
  auto viaAes = platform::openKeyContainer(kAes, platform::PROV_RSA_AES, "C-1");
  // The object reports the provider it was opened with, not the one that created the container.
  EXPECT_EQ(viaAes->providerName(), kAes);
  EXPECT_EQ(viaAes->exportPublicKeyBlob(AT_SIGNATURE), created->exportPublicKeyBlob(AT_SIGNATURE));

  platform::createKeyContainer(kAes, platform::PROV_RSA_AES, "E-0");
  EXPECT_EQ(platform::keyContainerNames(), std::vector<std::string>{"C-1"})
      << "a container is stored only with its first key";
  platform::createKeyContainer(kAes, platform::PROV_RSA_AES, "A-0")
      ->generateKey(AT_KEYEXCHANGE, 1024, 0);
  // The names come in the order the containers were stored; sorted by name, "A-0" would be first.
  EXPECT_EQ(platform::keyContainerNames(), (std::vector<std::string>{"C-1", "A-0"}));
  platform::deleteKeyContainer(kEnhanced, platform::PROV_RSA_FULL, "A-0");

  platform::deleteKeyContainer(kAes, platform::PROV_RSA_AES, "C-1");
  EXPECT_TRUE(platform::keyContainerNames().empty());
  EXPECT_EQ(statusOf([] { platform::openKeyContainer(kEnhanced, 1, "C-1"); }),
            platform::NTE_BAD_KEYSET);
  EXPECT_EQ(statusOf([] { platform::deleteKeyContainer(kEnhanced, 1, "C-1"); }),
            platform::NTE_BAD_KEYSET);
  // `created` outlives its container. It must not bring the deleted name back by storing a key
  // under it.
  EXPECT_EQ(statusOf([&] { created->generateKey(AT_SIGNATURE, 1024, 0); }),
            platform::NTE_BAD_KEYSET)
      << "a deleted container takes no new key";
}

TEST_F(KeyContainers, GeneratesKeysBySpecWithTheirFlags) {
  auto c = platform::createKeyContainer(kEnhanced, 1, "C-1");
  // The two key specs are separate slots, so different sizes and flags show that neither key's
  // record overwrites the other's.
  c->generateKey(AT_SIGNATURE, 1024, CRYPT_EXPORTABLE | platform::CRYPT_USER_PROTECTED);
  c->generateKey(AT_KEYEXCHANGE, 4096, 0);
  EXPECT_EQ(c->keyInfo(AT_SIGNATURE)->bits, 1024u);
  EXPECT_EQ(c->keyInfo(AT_SIGNATURE)->flags, CRYPT_EXPORTABLE | platform::CRYPT_USER_PROTECTED);
  EXPECT_EQ(c->keyInfo(AT_KEYEXCHANGE)->bits, 4096u);
  EXPECT_EQ(c->keyInfo(AT_KEYEXCHANGE)->flags, 0u);
  EXPECT_NE(c->exportPublicKeyBlob(AT_SIGNATURE), c->exportPublicKeyBlob(AT_KEYEXCHANGE));
}

TEST_F(KeyContainers, ArchivableKeyLeavesOnlyThroughTheObjectThatMadeIt) {
  auto maker = platform::createKeyContainer(kEnhanced, 1, "C-1");
  // The upper 16 bits of the flags hold a key length, here 1024 again. Neither they nor the
  // archivable flag are kept, so `keyInfo` reports 0.
  maker->generateKey(AT_KEYEXCHANGE, 1024, platform::CRYPT_ARCHIVABLE | (1024u << 16));
  EXPECT_EQ(maker->keyInfo(AT_KEYEXCHANGE)->flags, 0u);
  const auto blob = maker->exportPrivateKeyBlob(AT_KEYEXCHANGE);
  EXPECT_EQ(platform::parseKeyBlob(blob).blobType, platform::PRIVATEKEYBLOB);

  // The right to export lives in `maker`, not in the store, so a second object on the same
  // container is refused.
  auto later = platform::openKeyContainer(kEnhanced, 1, "C-1");
  EXPECT_EQ(statusOf([&] { later->exportPrivateKeyBlob(AT_KEYEXCHANGE); }),
            platform::NTE_BAD_KEY_STATE);
  // The parsed key is a temporary that lives until the end of this statement, long enough for the
  // import. Storing the same key with flags 0 ends the right `maker` had.
  maker->importPrivateKey(AT_KEYEXCHANGE, *platform::parseKeyBlob(blob).key, 0);
  EXPECT_EQ(statusOf([&] { maker->exportPrivateKey(AT_KEYEXCHANGE); }), platform::NTE_BAD_KEY_STATE)
      << "a key stored again without the flag is no longer archivable";
}

TEST_F(KeyContainers, NonExportableKeyNeverLeavesButStillWorks) {
  auto c = platform::createKeyContainer(kEnhanced, 1, "C-1");
  c->generateKey(AT_KEYEXCHANGE, 2048, 0);
  EXPECT_EQ(statusOf([&] { c->exportPrivateKeyBlob(AT_KEYEXCHANGE); }),
            platform::NTE_BAD_KEY_STATE);
  EXPECT_EQ(statusOf([&] { c->exportPrivateKey(AT_KEYEXCHANGE); }), platform::NTE_BAD_KEY_STATE);

  // The handle for OpenSSL's message functions carries no private numbers.
  auto handle = c->privateKeyHandle(AT_KEYEXCHANGE);
  unsigned char* out = nullptr;
  // Encoding needs the private numbers and so must fail. `out` then stays null, and freeing null
  // does nothing.
  EXPECT_LE(i2d_PrivateKey(handle.get(), &out), 0);
  OPENSSL_free(out);

  // ...yet signs and decrypts through the container, here inside PKCS#7.
  auto cert = store_test::decode(
      store_test::makeCertificate({"Alice"}, *c->publicKey(AT_KEYEXCHANGE), nullptr, *handle));
  ossl::Ptr<BIO> content(BIO_new_mem_buf("hello", 5));
  // `PKCS7_sign` checks that the certificate matches the key, so the handle has to present the
  // right public half as well as sign.
  ossl::Ptr<PKCS7> signedData(
      PKCS7_sign(cert.get(), handle.get(), nullptr, content.get(), PKCS7_BINARY));
  ASSERT_TRUE(signedData);
  // Signing has read `content` to its end, so verification needs a fresh BIO with the same bytes.
  ossl::Ptr<BIO> again(BIO_new_mem_buf("hello", 5));
  // `PKCS7_NOVERIFY` skips only the certificate chain, which has no trusted root here; the
  // signature itself is still checked.
  EXPECT_EQ(PKCS7_verify(signedData.get(), nullptr, nullptr, again.get(), nullptr,
                         PKCS7_NOVERIFY | PKCS7_BINARY),
            1);

  ossl::X509Stack recipients(sk_X509_new_null());
  sk_X509_push(recipients.get(), X509_dup(cert.get()));
  ossl::Ptr<BIO> plain(BIO_new_mem_buf("secret", 6));
  // The text is encrypted with a random AES key, and that key with the certificate's RSA key.
  // Opening the envelope therefore makes the container perform an RSA decryption through the
  // handle.
  ossl::Ptr<PKCS7> envelope(
      PKCS7_encrypt(recipients.get(), plain.get(), EVP_aes_128_cbc(), PKCS7_BINARY));
  ossl::Ptr<BIO> decrypted(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PKCS7_decrypt(envelope.get(), handle.get(), cert.get(), decrypted.get(), 0), 1);
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, which has no terminating zero and must not be
  // freed, so the string is built with the explicit size.
  const long size = BIO_get_mem_data(decrypted.get(), &data);
  EXPECT_EQ(std::string(data, size), "secret");
}

TEST_F(KeyContainers, PrivateKeysAreSealedAtRest) {
  auto c = platform::createKeyContainer(kEnhanced, 1, "C-1");
  // Exportable only because the test needs the private exponent and a prime to search for.
  c->generateKey(AT_KEYEXCHANGE, 1024, CRYPT_EXPORTABLE);
  const auto d = bigEndian(*c->exportPrivateKey(AT_KEYEXCHANGE), "d");
  const auto prime = bigEndian(*c->exportPrivateKey(AT_KEYEXCHANGE), "rsa-factor1");
  // The write-ahead log is searched as well, because recent writes can sit there before they reach
  // the main file.
  for (const char* file : {"/certstore.db", "/certstore.db-wal"}) {
    std::ifstream in(dataDir() + file, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    for (const auto& secret : {d, prime}) {
      EXPECT_EQ(bytes.find(std::string(secret.begin(), secret.end())), std::string::npos) << file;
    }
  }
}

TEST_F(KeyContainers, SignsFinishedDigestsWithTheRightEncoding) {
  auto c = platform::createKeyContainer(kEnhanced, 1, "C-1");
  c->generateKey(AT_SIGNATURE, 2048, 0);
  const auto publicKey = c->publicKey(AT_SIGNATURE);
  const std::string message = "AB";
  const struct {
    HashAlgorithm algorithm;
    const EVP_MD* md;
  } cases[] = {{HashAlgorithm::Md5, EVP_md5()},
               {HashAlgorithm::Sha1, EVP_sha1()},
               {HashAlgorithm::Sha256, EVP_sha256()},
               {HashAlgorithm::Md5Sha1, EVP_md5_sha1()}};
  for (const auto& row : cases) {
    const auto digest = digestOf(row.md, message);
    const auto signature = c->signDigest(AT_SIGNATURE, row.algorithm, digest);
    // A PKCS#1 signature is as long as the modulus: 2048 bits give 256 bytes.
    ASSERT_EQ(signature.size(), 256u);
    // Recover the signed block: a DigestInfo for the single digests, the bare 36 bytes for
    // MD5+SHA-1.
    ossl::Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(publicKey.get(), nullptr));
    // No digest is set on the context, so OpenSSL strips only the padding and returns the whole
    // signed block instead of checking and removing a DigestInfo.
    ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx.get()), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    std::vector<std::uint8_t> block(256);
    std::size_t size = block.size();
    ASSERT_EQ(
        EVP_PKEY_verify_recover(ctx.get(), block.data(), &size, signature.data(), signature.size()),
        1);
    // The recovered block is shorter than the modulus. For SHA-1 it is 35 bytes: a 15-byte prefix
    // and the 20-byte digest.
    block.resize(size);
    if (row.algorithm == HashAlgorithm::Md5Sha1) {
      // 16 bytes of MD5 and 20 of SHA-1, with no algorithm identifier around them.
      EXPECT_EQ(block, digest);
    } else {
      ASSERT_GT(block.size(), digest.size());
      EXPECT_EQ(block[0], 0x30) << "a DigestInfo SEQUENCE";
      EXPECT_TRUE(std::equal(digest.begin(), digest.end(), block.end() - digest.size()));
      ossl::Ptr<EVP_MD_CTX> verify(EVP_MD_CTX_new());
      // This path hashes the message itself and expects the matching identifier, so it also
      // catches a DigestInfo that names the wrong algorithm.
      EVP_DigestVerifyInit(verify.get(), nullptr, row.md, nullptr, publicKey.get());
      EXPECT_EQ(
          EVP_DigestVerify(verify.get(), signature.data(), signature.size(),
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()),
          1);
    }
  }
  // 16 bytes is not the length of a SHA-1 digest, so it is rejected before a signature is made of
  // it.
  EXPECT_EQ(statusOf([&] {
              c->signDigest(AT_SIGNATURE, HashAlgorithm::Sha1, std::vector<std::uint8_t>(16));
            }),
            platform::NTE_BAD_DATA);
  // The digest has the right length this time, so the failure comes from the empty key exchange
  // slot.
  EXPECT_EQ(statusOf([&] {
              c->signDigest(AT_KEYEXCHANGE, HashAlgorithm::Sha1, std::vector<std::uint8_t>(20));
            }),
            platform::NTE_NO_KEY);
}

TEST_F(KeyContainers, DecryptsWhatThePublicKeyEncrypted) {
  auto c = platform::createKeyContainer(kEnhanced, 1, "C-1");
  c->generateKey(AT_KEYEXCHANGE, 1024, 0);
  const auto publicKey = c->publicKey(AT_KEYEXCHANGE);
  ossl::Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(publicKey.get(), nullptr));
  EVP_PKEY_encrypt_init(ctx.get());
  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  const std::vector<std::uint8_t> secret(24, 0x5A);
  // A 1024-bit key produces a 128-byte block. `decrypt` takes it in the byte order OpenSSL wrote
  // it.
  std::vector<std::uint8_t> ciphertext(128);
  std::size_t size = ciphertext.size();
  ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), ciphertext.data(), &size, secret.data(), secret.size()), 1);
  EXPECT_EQ(c->decrypt(AT_KEYEXCHANGE, ciphertext), secret);
  // Five bytes cannot be a block of this key; the caller gets a status, not an empty result.
  EXPECT_EQ(statusOf([&] { c->decrypt(AT_KEYEXCHANGE, std::vector<std::uint8_t>(5, 1)); }),
            platform::NTE_BAD_DATA);
}

TEST_F(KeyContainers, AcquiresACertificatesKeyOnlyWhenItMatches) {
  auto c = platform::createKeyContainer(kAes, 24, "C-1");
  c->generateKey(AT_SIGNATURE, 1024, 0);
  // This key signs both certificates. Only the subject's public key decides whether a certificate
  // matches a container, so the signer makes no difference.
  auto other = store_test::rsaKey(1024);
  const auto mine =
      store_test::makeCertificate({"Alice"}, *c->publicKey(AT_SIGNATURE), nullptr, *other);
  const auto foreign = store_test::makeCertificate({"Bob"}, *other, nullptr, *other);
  // The AES name maps to the same container.
  const platform::KeyProviderInfo info{"C-1", kEnhanced, 1, 0, AT_SIGNATURE};

  // The container was made under the AES provider and is acquired under the other name, with the
  // key spec taken from the certificate's information.
  auto acquired = platform::acquireCertificatePrivateKey({mine, info, std::nullopt});
  EXPECT_EQ(acquired.keySpec, AT_SIGNATURE);
  EXPECT_EQ(acquired.container->name(), "C-1");

  auto missing = info;
  missing.container = "C-9";
  // The container holds only a signature key, so asking for its exchange key finds the container
  // but no key.
  auto wrongSpec = info;
  wrongSpec.keySpec = AT_KEYEXCHANGE;
  const struct {
    const char* name;
    platform::Certificate certificate;
    std::uint32_t status;
  } cases[] = {
      {"no key-provider information",
       {mine, std::nullopt, std::nullopt},
       platform::CRYPT_E_NOT_FOUND},
      {"key of another certificate", {foreign, info, std::nullopt}, platform::NTE_BAD_KEY},
      {"container gone", {mine, missing, std::nullopt}, platform::NTE_BAD_KEYSET},
      {"no key of that key spec", {mine, wrongSpec, std::nullopt}, platform::NTE_NO_KEY},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(statusOf([&] { platform::acquireCertificatePrivateKey(row.certificate); }),
              row.status)
        << row.name;
  }
}

TEST_F(KeyContainers, AnotherProcessSeesNewAndDeletedContainers) {
  // The fork comes before this test opens any container, so each process opens the store for
  // itself.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stays 1 unless the key was stored. The exception is swallowed so that the child ends at
    // `_exit` and never returns to the test runner.
    int rc = 1;
    try {
      platform::createKeyContainer(kEnhanced, 1, "C-child")->generateKey(AT_SIGNATURE, 1024, 0);
      rc = 0;
    } catch (...) {
    }
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto c = platform::openKeyContainer(kEnhanced, 1, "C-child");
  EXPECT_EQ(c->keyInfo(AT_SIGNATURE)->bits, 1024u);
  EXPECT_EQ(c->signDigest(AT_SIGNATURE, HashAlgorithm::Sha1, std::vector<std::uint8_t>(20)).size(),
            128u);
}

// A volatile container is found by name in its process only, until it is deleted or stored
// for good with its keys and certificate.
TEST_F(KeyContainers, VolatileContainersLiveInTheirProcessUntilPersisted) {
  auto made = platform::createVolatileKeyContainer(kEnhanced, 1, "V-1");
  made->generateKey(AT_KEYEXCHANGE, 1024, CRYPT_EXPORTABLE);
  const std::vector<std::uint8_t> der = {0x30, 0x03, 0x02, 0x01, 0x07};
  made->setCertificate(AT_KEYEXCHANGE, der);
  EXPECT_TRUE(platform::keyContainerNames().empty()) << "nothing of it is stored, for others";
  // A volatile name blocks new containers of both kinds within its process, although nothing under
  // it is stored.
  EXPECT_EQ(statusOf([] { platform::createKeyContainer(kEnhanced, 1, "V-1"); }),
            platform::NTE_EXISTS);
  EXPECT_EQ(statusOf([] { platform::createVolatileKeyContainer(kEnhanced, 1, "V-1"); }),
            platform::NTE_EXISTS);
  // Opening by name finds the volatile container, again under either provider, and reaches the
  // same key.
  const auto viaAes = platform::openKeyContainer(kAes, 24, "V-1");
  EXPECT_EQ(viaAes->exportPublicKeyBlob(AT_KEYEXCHANGE), made->exportPublicKeyBlob(AT_KEYEXCHANGE));
  EXPECT_EQ(
      viaAes->signDigest(AT_KEYEXCHANGE, HashAlgorithm::Sha1, std::vector<std::uint8_t>(20)).size(),
      128u);

  platform::persistKeyContainer("V-1");
  EXPECT_EQ(platform::keyContainerNames(), std::vector<std::string>{"V-1"});
  const auto stored = platform::openKeyContainer(kEnhanced, 1, "V-1");
  // `made` goes on working after the container is stored, and the stored copy has the same private
  // key and certificate.
  EXPECT_EQ(stored->exportPrivateKeyBlob(AT_KEYEXCHANGE),
            made->exportPrivateKeyBlob(AT_KEYEXCHANGE));
  EXPECT_EQ(stored->certificate(AT_KEYEXCHANGE), der);
  // Storing it ended the volatile container, so a second attempt finds none of that name.
  EXPECT_EQ(statusOf([] { platform::persistKeyContainer("V-1"); }), platform::NTE_BAD_KEYSET);
  // A volatile container reads nothing of the store: a stored name is refused when it would
  // be stored, and the stored container stays as it was.
  platform::createVolatileKeyContainer(kEnhanced, 1, "V-1")->generateKey(AT_KEYEXCHANGE, 1024, 0);
  // The temporary object that made the new "V-1" is already gone; the volatile container lives on
  // by name and is what gets refused here.
  EXPECT_EQ(statusOf([] { platform::persistKeyContainer("V-1"); }), platform::NTE_EXISTS);
  // With both kinds under one name, deletion takes the volatile one. The next open then reaches
  // the stored container with its original key.
  platform::deleteKeyContainer(kEnhanced, 1, "V-1");
  EXPECT_EQ(platform::openKeyContainer(kEnhanced, 1, "V-1")->exportPrivateKeyBlob(AT_KEYEXCHANGE),
            made->exportPrivateKeyBlob(AT_KEYEXCHANGE));

  platform::createVolatileKeyContainer(kEnhanced, 1, "V-2");
  // The failed attempt leaves the volatile container in place, so the deletion below still finds
  // it.
  EXPECT_EQ(statusOf([] { platform::persistKeyContainer("V-2"); }), platform::NTE_NO_KEY);
  platform::deleteKeyContainer(kEnhanced, 1, "V-2");
  EXPECT_EQ(statusOf([] { platform::openKeyContainer(kEnhanced, 1, "V-2"); }),
            platform::NTE_BAD_KEYSET);
}

TEST_F(KeyContainers, ContainersLeftWithoutAKeyGoWhenTheStoreIsOpened) {
  platform::createKeyContainer(kEnhanced, 1, "Whole")->generateKey(AT_SIGNATURE, 1024, 0);
  // What a creation cut short left before containers were stored only with their keys.
  platform::openCryptoDatabase().exec(
      "INSERT INTO key_containers (name, provider, provider_type)"
      " VALUES ('Half', 'Microsoft Enhanced Cryptographic Provider v1.0', 1)");
  // Listing the names opens the database again, and that open removes "Half", which has no key,
  // but keeps "Whole".
  EXPECT_EQ(platform::keyContainerNames(), std::vector<std::string>{"Whole"});
}

TEST_F(KeyContainers, KeepsACertificateBesideAKeyUntilTheKeyIsReplaced) {
  // A file of the first schema, without the certificate table, is brought up when opened.
  {
    // The block closes this connection, so the next open finds version 1 and creates the missing
    // table.
    auto db = platform::openCryptoDatabase();
    db.exec("DROP TABLE container_certificates; PRAGMA user_version = 1;");
  }
  auto c = platform::createKeyContainer(kEnhanced, 1, "C-cert");
  const std::vector<std::uint8_t> der = {0x30, 0x03, 0x02, 0x01, 0x07};
  // A certificate can only sit beside a key that exists in the same slot.
  EXPECT_EQ(statusOf([&] { c->setCertificate(AT_SIGNATURE, der); }), platform::NTE_NO_KEY);
  c->generateKey(AT_SIGNATURE, 1024, 0);
  EXPECT_EQ(statusOf([&] { c->setCertificate(AT_SIGNATURE, {}); }), platform::NTE_BAD_DATA);
  c->setCertificate(AT_SIGNATURE, der);
  EXPECT_EQ(platform::openKeyContainer(kAes, 24, "C-cert")->certificate(AT_SIGNATURE), der);
  // Certificates are kept per key spec: the one beside the signature key does not show up for the
  // exchange key.
  EXPECT_FALSE(c->certificate(AT_KEYEXCHANGE));
  // The container may replace its own key, unlike a rival object that finds the name taken. The
  // old certificate belongs to the old key and goes with it.
  c->generateKey(AT_SIGNATURE, 1024, 0);
  EXPECT_FALSE(c->certificate(AT_SIGNATURE));
}

}  // namespace
