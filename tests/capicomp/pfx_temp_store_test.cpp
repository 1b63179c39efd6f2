/*
 * Tests a store that opens a PFX file, puts its private key into a key container for as long as
 * the store is open, and can be searched. Before the first test, the fixture builds one set of PFX
 * files, partly with the openssl tool and partly through the OpenSSL API where the tool cannot
 * write what is needed. The tests open these files with a fresh store per file and compare result
 * codes, certificates and keys. Several then look at the list of key containers, which must be
 * empty again unless a key was kept on purpose.
 */
#include "capicomp/pfx/pfx_temp_store.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "capicomp/stores/cert_info.h"
#include "capicomp/stores/store_search.h"
#include "platform/store/key_container.h"
#include "platform/store/status.h"
#include "test_support.h"
#include "tests/support/hostile_files.h"

namespace capicomp {
namespace {

// The PFX files are shared by the suite and only read by the tests; what a test writes itself goes
// into its own home_. Key containers live under the private home, so a test that expects an empty
// container list does not see those of another test or of the user.
class PfxTempStoreTest : public ::testing::Test {
 protected:
  // The order matters: "ca" must exist before it can sign "alice", alice's PEM files before any
  // PFX is made from them, and modern.pfx before its first half is copied.
  static void SetUpTestSuite() {
    files_ = new test::TempDir;
    test::makeCert(*files_, test::kRootCa);
    test::makeCert(*files_, {.name = "alice", .subject = "/C=DE/O=Org/CN=Alice", .issuer = "ca"});
    const std::string export_ = "openssl pkcs12 -export -inkey " + files_->file("alice.key") +
                                " -in " + files_->file("alice.pem") + " -certfile " +
                                files_->file("ca.pem") + " -name Alice";
    // These files hold the same key and the same two certificates and differ only in how they are
    // protected, so a test that fails for one of them points to the protection and not to the
    // contents.
    test::run(export_ + " -passout pass:pw1234 -out " + files_->file("modern.pfx"));
    test::run(export_ + " -legacy -passout pass:pw1234 -out " + files_->file("legacy.pfx"));
    test::run(export_ + " -passout pass: -out " + files_->file("empty.pfx"));
    test::run(export_ + " -keypbe NONE -certpbe NONE -nomac -passout pass: -out " +
              files_->file("plain.pfx"));
    writeAbsentPasswordPfx(files_->file("absent.pfx"));
    test::run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=Ec"
        " -keyout " +
        files_->file("ec.key") + " -out " + files_->file("ec.pem"));
    test::run("openssl pkcs12 -export -inkey " + files_->file("ec.key") + " -in " +
              files_->file("ec.pem") + " -passout pass:pw1234 -out " + files_->file("ec.pfx"));
    writeSlowPfx(SlowPart::kMac, files_->file("slow-mac.pfx"));
    writeSlowPfx(SlowPart::kCertificates, files_->file("slow-certificates.pfx"));
    writeSlowPfx(SlowPart::kKey, files_->file("slow-key.pfx"));
    writeRepeatedBagsPfx(RepeatedBag::kKey, false, files_->file("twenty-keys.pfx"));
    writeRepeatedBagsPfx(RepeatedBag::kKey, true, files_->file("twenty-hidden-keys.pfx"));
    writeRepeatedBagsPfx(RepeatedBag::kCertificate, false, files_->file("many-bags.pfx"));
    // Cutting the file in half leaves a DER header that announces more bytes than follow, so
    // parsing fails before any password is tried.
    const auto modern = test::readBytes(files_->file("modern.pfx"));
    test::writeText(files_->file("truncated.pfx"),
                    std::string(modern.begin(), modern.begin() + modern.size() / 2));
  }
  static void TearDownTestSuite() { delete files_; }

  // Alice's key and certificate as PKCS12_create writes them (AES-256 through PBKDF2), with
  // the MAC keyed by `password` (null: the absent password), or no MAC for macIterations -1.
  static ossl::Ptr<PKCS12> makePfx(const char* password, int macIterations) {
    // Returns null after recording a failure, because gtest's ASSERT macros work only in functions
    // that return void. Callers have to check the result before they use it.
    FILE* keyFile = std::fopen(files_->file("alice.key").c_str(), "r");
    FILE* certFile = std::fopen(files_->file("alice.pem").c_str(), "r");
    if (!keyFile || !certFile) {
      ADD_FAILURE() << "Alice's key or certificate is missing";
      return nullptr;
    }
    ossl::Ptr<EVP_PKEY> key(PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr));
    ossl::Ptr<X509> cert(PEM_read_X509(certFile, nullptr, nullptr, nullptr));
    std::fclose(keyFile);
    std::fclose(certFile);
    // No further certificates are passed, so these files hold Alice's alone, unlike those from the
    // openssl tool. The 0 before macIterations selects OpenSSL's default count for the encryption.
    ossl::Ptr<PKCS12> pfx(PKCS12_create(password, "Alice", key.get(), cert.get(), nullptr,
                                        NID_aes_256_cbc, NID_aes_256_cbc, 0, macIterations, 0));
    EXPECT_TRUE(pfx);
    return pfx;
  }

  static void writePfx(const PKCS12& pfx, const std::string& path) {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PKCS12 allocates the buffer itself, which is why it is released
    // with OPENSSL_free below. The length is passed on explicitly because DER contains zero bytes.
    const int length = i2d_PKCS12(const_cast<PKCS12*>(&pfx), &der);
    ASSERT_GT(length, 0);
    test::writeText(path, std::string(reinterpret_cast<char*>(der), length));
    OPENSSL_free(der);
  }

  // What a PFX "without a password" holds: the MAC and encryption keyed by the absent password.
  static void writeAbsentPasswordPfx(const std::string& path) {
    // A null password is not the same as an empty one: the PKCS#12 derivation used for the MAC
    // turns an empty password into two zero bytes, but a null one into no bytes at all. The two
    // therefore give different MACs.
    const auto pfx = makePfx(nullptr, 0);
    ASSERT_TRUE(pfx);
    writePfx(*pfx, path);
  }

  // Files that ask for days of key derivation: the MAC's iteration count, or the PBKDF2 count
  // of the certificates' encryption (in a file without a MAC) or of the key's shrouding.
  enum class SlowPart { kMac, kCertificates, kKey };
  static void writeSlowPfx(SlowPart part, const std::string& path) {
    // 2,147,483,647 iterations, the most a signed 32-bit integer holds and about a million times
    // the usual 2048. The file stays well-formed; only its cost is out of bounds.
    constexpr long kDays = 0x7FFFFFFF;
    // The other two variants go without a MAC because their contents are changed afterwards. A MAC
    // would no longer match, and the file could be refused for that instead of for its iteration
    // count.
    auto pfx = makePfx("pw1234", part == SlowPart::kMac ? 2048 : -1);
    ASSERT_TRUE(pfx);
    if (part == SlowPart::kMac) {
      const ASN1_INTEGER* iterations = nullptr;
      // The pointer leads into pfx itself, so setting the integer changes the file in place. The
      // count is an optional field with default 1 and is left out at that value; starting from
      // 2048 makes sure there is an integer to change.
      PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, pfx.get());
      ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(iterations), kDays);
      return writePfx(*pfx, path);
    }
    // Unpacking yields separate copies. Changes to them reach the file only through
    // PKCS12_pack_authsafes below.
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(pfx.get());
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
      PKCS7* safe = sk_PKCS7_value(safes, i);
      // PKCS12_create puts the certificates into encrypted contents and the shrouded key into
      // plain data, so the content type tells the two apart. The iteration count stands outside
      // the encrypted part and can be changed without the password.
      if (part == SlowPart::kCertificates && OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted) {
        setPbkdf2Iterations(safe->d.encrypted->enc_data->algorithm, kDays);
      } else if (part == SlowPart::kKey && OBJ_obj2nid(safe->type) == NID_pkcs7_data) {
        // The key's bag is the only one in this part, hence index 0. The bags are copies as well,
        // so they are packed into a new PKCS7 after the change.
        STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(safe);
        const X509_ALGOR* algorithm = nullptr;
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(sk_PKCS12_SAFEBAG_value(bags, 0)), &algorithm,
                      nullptr);
        setPbkdf2Iterations(const_cast<X509_ALGOR*>(algorithm), kDays);
        // sk_PKCS7_set replaces the pointer without freeing the old element. The old one is freed
        // by hand, and the new one belongs to the stack, which frees it at the end.
        sk_PKCS7_set(safes, i, PKCS12_pack_p7data(bags));
        PKCS7_free(safe);
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
      }
    }
    ASSERT_EQ(PKCS12_pack_authsafes(pfx.get(), safes), 1);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    writePfx(*pfx, path);
  }

  // Alice's key shrouded as NSS and GnuTLS do it (PBKDF2, 600,000 iterations), twenty times
  // in one file whose MAC costs one iteration; `hidden` puts the bags into contents encrypted
  // with one iteration. Or seventy copies of her certificate, which cost nothing each.
  enum class RepeatedBag { kKey, kCertificate };
  // Twenty keys at 600,000 iterations add up to 12,000,000, though no single bag asks for an
  // unusual amount. The seventy certificates need no derivation, so only their number can get that
  // file refused.
  static void writeRepeatedBagsPfx(RepeatedBag kind, bool hidden, const std::string& path) {
    FILE* keyFile = std::fopen(files_->file("alice.key").c_str(), "r");
    FILE* certFile = std::fopen(files_->file("alice.pem").c_str(), "r");
    ASSERT_TRUE(keyFile && certFile);
    ossl::Ptr<EVP_PKEY> key(PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr));
    ossl::Ptr<X509> cert(PEM_read_X509(certFile, nullptr, nullptr, nullptr));
    std::fclose(keyFile);
    std::fclose(certFile);
    ossl::Ptr<PKCS8_PRIV_KEY_INFO> info(EVP_PKEY2PKCS8(key.get()));
    // The key is encrypted once here and the finished bag is copied, so making the file costs one
    // derivation instead of twenty. The -1 tells OpenSSL to measure the password itself.
    PKCS12_SAFEBAG* bag = kind == RepeatedBag::kKey
                              ? PKCS12_SAFEBAG_create_pkcs8_encrypt(NID_aes_256_cbc, "pw1234", -1,
                                                                    nullptr, 0, 600'000, info.get())
                              : PKCS12_SAFEBAG_create_cert(cert.get());
    ASSERT_TRUE(bag);
    STACK_OF(PKCS12_SAFEBAG)* bags = sk_PKCS12_SAFEBAG_new_null();
    for (int i = 0; i < (kind == RepeatedBag::kKey ? 20 : 70); ++i) {
      // The stack needs real copies: pop_free below frees its elements one by one, and pushing the
      // same pointer repeatedly would free it repeatedly.
      sk_PKCS12_SAFEBAG_push(
          bags, static_cast<PKCS12_SAFEBAG*>(ASN1_item_dup(ASN1_ITEM_rptr(PKCS12_SAFEBAG), bag)));
    }
    PKCS12_SAFEBAG_free(bag);
    STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
    // In the hidden form, a reader sees one cheap encryption at first and learns of the twenty
    // costly keys only after decrypting it. A check made only before decryption would miss them.
    sk_PKCS7_push(safes, hidden ? PKCS12_pack_p7encdata(NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                                        "pw1234", -1, nullptr, 0, 1, bags)
                                : PKCS12_pack_p7data(bags));
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    ossl::Ptr<PKCS12> pfx(PKCS12_init(NID_pkcs7_data));
    ASSERT_EQ(PKCS12_pack_authsafes(pfx.get(), safes), 1);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    // The MAC covers the packed contents, so it has to come after PKCS12_pack_authsafes. It is
    // valid for the password the test uses, which rules out a wrong MAC as the reason for refusal.
    ASSERT_EQ(PKCS12_set_mac(pfx.get(), "pw1234", -1, nullptr, 0, 1, nullptr), 1);
    writePfx(*pfx, path);
  }

  // The count sits two levels deep: the algorithm's parameter is an encoded PBES2 structure, whose
  // key derivation parameter is an encoded PBKDF2 structure. Both are unpacked as copies, so they
  // must be packed again from the inside out, or the change is lost.
  static void setPbkdf2Iterations(X509_ALGOR* algorithm, long iterations) {
    auto* pbe2 = static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    ASSERT_TRUE(pbe2);
    auto* kdf = static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter));
    ASSERT_TRUE(kdf);
    ASN1_INTEGER_set(kdf->iter, iterations);
    ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf, &pbe2->keyfunc->parameter);
    ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbe2, &algorithm->parameter);
    PBKDF2PARAM_free(kdf);
    PBE2PARAM_free(pbe2);
  }

  static std::string pfx(const char* name) { return files_->file(name); }

  // Static because SetUpTestSuite fills it before any fixture object exists.
  static inline test::TempDir* files_ = nullptr;
  test::TempDir home_;
  // Must stay below home_: it is constructed from it, and members are destroyed in reverse order,
  // so the environment stops pointing at the folder before the folder's object goes.
  test::PrivateHome privateHome_{home_};
};

// The key container each certificate of the open store points to.
std::vector<platform::KeyProviderInfo> keysOf(const PfxTempStore& store) {
  // Needs an open store, since store() is null otherwise. Certificates without a key are skipped,
  // so the size of the result is the number of certificates that have one.
  std::vector<platform::KeyProviderInfo> keys;
  for (const auto& entry : store.store()->certificates()) {
    if (entry.certificate.keyProviderInfo) keys.push_back(*entry.certificate.keyProviderInfo);
  }
  return keys;
}

// A missing container shows as an exception with NTE_BAD_KEYSET. Any other status also returns
// false but fails the test, so a different error does not pass for a deleted key.
bool containerExists(const platform::KeyProviderInfo& key) {
  try {
    platform::openKeyContainer(key.providerName, key.providerType, key.container);
    return true;
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.status(), platform::NTE_BAD_KEYSET);
    return false;
  }
}

TEST_F(PfxTempStoreTest, OpensFilesOfEveryKindAndLeavesNoKeyBehind) {
  const std::pair<const char*, const char*> cases[] = {
      {"modern.pfx", "pw1234"}, {"legacy.pfx", "pw1234"}, {"empty.pfx", ""},
      {"absent.pfx", ""},       {"plain.pfx", ""},
  };
  for (const auto& [file, password] : cases) {
    PfxTempStore store;
    ASSERT_EQ(store.open(pfx(file), password, 0), 0) << file;
    const auto entries = store.store()->certificates();
    // Only a lower limit, because absent.pfx holds Alice's certificate alone while the others
    // bring the authority's too.
    ASSERT_GE(entries.size(), 1u) << file;
    // Copied out before close(), because the container's name is needed afterwards to check that
    // it is gone.
    const auto keys = keysOf(store);
    ASSERT_EQ(keys.size(), 1u) << file;
    // The key went to the certificate it belongs to, not to the authority.
    const auto acquired = platform::acquireCertificatePrivateKey(
        store.store()->findByDer(test::readBytes(files_->file("alice.der")))->certificate);
    EXPECT_EQ(acquired.container->name(), keys[0].container) << file;
    // `acquired` is still in scope here, so the container has to disappear even though a caller
    // has obtained the key.
    store.close();
    EXPECT_FALSE(containerExists(keys[0])) << file;
    EXPECT_TRUE(platform::keyContainerNames().empty()) << file;
  }
}

TEST_F(PfxTempStoreTest, RefusesWithTheRightCode) {
  std::filesystem::create_directories(home_.file("dir.pfx"));
  struct Case {
    std::string path;
    const char* password;
    std::int32_t code;
    std::uint32_t lastError;
  };
  // Some codes cover several causes. A wrong password and a key that fits no container both give
  // 5208, and only lastError separates them; damaged files and files that cost too much share both
  // values.
  const Case cases[] = {
      {"", "pw1234", 5005, 0},
      {pfx("missing.pfx"), "pw1234", 5401, platform::ERROR_FILE_NOT_FOUND},
      {home_.file("dir.pfx"), "pw1234", 5401, platform::ERROR_ACCESS_DENIED},
      {files_->file("alice.der"), "pw1234", 5207, platform::NTE_BAD_DATA},
      {pfx("truncated.pfx"), "pw1234", 5207, platform::NTE_BAD_DATA},
      {pfx("modern.pfx"), "wrong", 5208, 86},
      {pfx("modern.pfx"), "", 5208, 86},
      {pfx("legacy.pfx"), "PW1234", 5208, 86},
      {pfx("absent.pfx"), "x", 5208, 86},
      {pfx("empty.pfx"), "x", 5208, 86},
      // The key cannot go into a container: the one made for it goes again.
      {pfx("ec.pfx"), "pw1234", 5208, platform::NTE_BAD_KEY},
      // Refused at once rather than holding the caller for days of key derivation.
      {pfx("slow-mac.pfx"), "pw1234", 5207, platform::NTE_BAD_DATA},
      {pfx("slow-certificates.pfx"), "pw1234", 5207, platform::NTE_BAD_DATA},
      {pfx("slow-key.pfx"), "pw1234", 5207, platform::NTE_BAD_DATA},
      // Past the budget of one file, all in sight or hidden in its encrypted contents.
      {pfx("twenty-keys.pfx"), "pw1234", 5207, platform::NTE_BAD_DATA},
      {pfx("twenty-hidden-keys.pfx"), "pw1234", 5207, platform::NTE_BAD_DATA},
      {pfx("many-bags.pfx"), "pw1234", 5207, platform::NTE_BAD_DATA},
  };
  for (const auto& c : cases) {
    // Declared before the store and so destroyed after it: the watch covers the opening as well as
    // the store's clean-up.
    const nuvarel::test_support::Watchdog watchdog("opening " + c.path);
    PfxTempStore store;
    EXPECT_EQ(store.open(c.path, c.password, 0), c.code) << c.path << " " << c.password;
    EXPECT_EQ(store.lastError(), c.lastError) << c.path << " " << c.password;
    EXPECT_EQ(store.store(), nullptr);
    EXPECT_TRUE(platform::keyContainerNames().empty()) << c.path;
  }
}

// The costliest defaults of the writers: NSS and GnuTLS derive 600,000 iterations for each
// encryption, and GnuTLS encrypts every certificate of a chain of ten on its own.
TEST_F(PfxTempStoreTest, WhatTheWritersMakeByDefaultFitsTheBudget) {
  // Alice comes first in the chain, followed by nine authorities, which makes ten certificates.
  // With the key that is eleven encryptions, or 6,600,000 iterations, which must be accepted,
  // while the 12,000,000 of twenty-keys.pfx must not.
  std::string chain = "cat " + files_->file("alice.pem");
  for (int i = 0; i < 9; ++i) {
    // These authorities only fill up the chain. They did not issue Alice's certificate, and their
    // keys are thrown away.
    const std::string ca = home_.file("ca" + std::to_string(i) + ".pem");
    ASSERT_TRUE(
        test::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
                  " -keyout /dev/null -subj /CN=CA" +
                  std::to_string(i) + " -out " + ca + " 2>/dev/null"));
    chain += " " + ca;
  }
  ASSERT_TRUE(test::run("sh -c '" + chain + " > " + home_.file("chain.pem") + "'"));
  ASSERT_TRUE(test::run("certtool --to-p12 --load-certificate " + home_.file("chain.pem") +
                        " --load-privkey " + files_->file("alice.key") +
                        " --password pw1234 --p12-name Alice --outder --outfile " +
                        home_.file("gnutls.pfx")));
  const std::string db = "sql:" + home_.file("nssdb");
  std::filesystem::create_directories(home_.file("nssdb"));
  // Alice alone: NSS refuses her authority's certificate, which has her serial number.
  ASSERT_TRUE(test::run("openssl pkcs12 -export -inkey " + files_->file("alice.key") + " -in " +
                        files_->file("alice.pem") + " -name Alice -passout pass:pw1234 -out " +
                        home_.file("alone.pfx")));
  // Creates the NSS database, imports Alice and exports her again, so that NSS itself writes the
  // file under test. The && links make a failure of any step fail the whole command.
  ASSERT_TRUE(test::run("certutil -N -d " + db + " --empty-password && pk12util -i " +
                        home_.file("alone.pfx") + " -d " + db + " -W pw1234 -K '' >/dev/null && " +
                        "pk12util -o " + home_.file("nss.pfx") + " -n Alice -d " + db +
                        " -W pw1234 -K '' >/dev/null"));
  for (const auto& [file, certificates] :
       {std::pair{home_.file("gnutls.pfx"), 10u}, std::pair{home_.file("nss.pfx"), 1u}}) {
    PfxTempStore store;
    ASSERT_EQ(store.open(file, "pw1234", 0), 0) << file;
    EXPECT_EQ(store.store()->certificates().size(), certificates) << file;
    EXPECT_EQ(keysOf(store).size(), 1u) << file;
  }
}

TEST_F(PfxTempStoreTest, ImportFlagsAndKeptKeys) {
  platform::KeyProviderInfo kept;
  // The low bit decides whether the key can be exported: the container's CRYPT_EXPORTABLE bit must
  // come out as 0 in the first round and 1 in the second. Only the first round keeps its key.
  for (const std::uint32_t flags : {0u, 1u}) {
    PfxTempStore store;
    ASSERT_EQ(store.open(pfx("modern.pfx"), "pw1234", flags | 0x10), 0);
    const auto key = keysOf(store).at(0);
    const auto info = platform::openKeyContainer(key.providerName, key.providerType, key.container)
                          ->keyInfo(key.keySpec);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->flags & platform::CRYPT_EXPORTABLE, flags);
    if (flags == 0) {
      // Kept in a local variable so that both iterators, and withKey after them, refer to the same
      // list.
      const auto certificates = store.store()->certificates();
      const auto withKey =
          std::find_if(certificates.begin(), certificates.end(),
                       [](const auto& e) { return e.certificate.keyProviderInfo; });
      ASSERT_NE(withKey, certificates.end());
      store.keepKeyOf(withKey->certificate);
      kept = key;
    }
  }
  // The first store kept its key for good: its container stays, in the user's store.
  EXPECT_TRUE(containerExists(kept));
  // Neither round calls close(), so the second key must have been removed when its store went out
  // of scope. Exactly one name may be left.
  EXPECT_EQ(platform::keyContainerNames(), std::vector<std::string>{kept.container});
  // No store answers for a kept key any more, so the test deletes the container itself.
  platform::deleteKeyContainer(kept.providerName, kept.providerType, kept.container);
}

TEST_F(PfxTempStoreTest, SearchFindsTheEndEntityCertificate) {
  PfxTempStore store;
  ASSERT_EQ(store.open(pfx("modern.pfx"), "pw1234", 0), 0);
  const auto found = searchPfxStore(store, {"S_CN=Alice", 0x8, 0x80, std::nullopt});
  ASSERT_EQ(found.code, 0);
  ASSERT_EQ(found.kept.size(), 1u);
  EXPECT_EQ(CertInfo(found.kept[0].certificate.der).subjectCN(), "Alice");
  EXPECT_TRUE(found.kept[0].certificate.keyProviderInfo);
  EXPECT_EQ(searchPfxStore(store, {"", 0, 0x20, std::nullopt}).code, 5017);

  PfxTempStore closed;
  // A store that was never opened and a null store pointer give the same code instead of a crash.
  EXPECT_EQ(searchPfxStore(closed, {}).code, 5010);
  EXPECT_EQ(searchStore(nullptr, {}).code, 5010);
  // The file holds two certificates, but the search passes over the self-signed authority, so even
  // empty criteria keep just one.
  const auto all = searchStore(store.store(), {});
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(all.kept.size(), 1u);
}

TEST_F(PfxTempStoreTest, SearchOverTheUsersPersonalStoreKeepsItsOrder) {
  auto personal = platform::openSystemStore("MY");
  for (const char* name : {"ca", "alice"}) {
    // The entries carry no key information, so this search has to find Alice by her certificate
    // alone.
    personal->add({test::readBytes(files_->file(std::string(name) + ".der")), {}, {}},
                  platform::AddDisposition::Always);
  }
  const auto found = searchStore(personal.get(), {"S_CN=Alice", 0x8, 0, std::nullopt});
  ASSERT_EQ(found.code, 0);
  ASSERT_EQ(found.kept.size(), 1u);
  EXPECT_EQ(found.kept[0].certificate.der, test::readBytes(files_->file("alice.der")));
  // The authority is in the store, but it is self-signed and passed over, so the search ends with
  // 5010, the code a null store gives too.
  EXPECT_EQ(searchStore(personal.get(), {"S_CN=Root", 0x8, 0, std::nullopt}).code, 5010);
}

}  // namespace
}  // namespace capicomp
