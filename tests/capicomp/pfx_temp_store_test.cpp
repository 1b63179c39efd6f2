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

namespace capicomp {
namespace {

class PfxTempStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new test::TempDir;
    test::makeCert(*files_, {.name = "ca",
                             .subject = "/C=DE/O=Org/CN=Root CA",
                             .keyUsage = "keyCertSign,cRLSign",
                             .ca = true});
    test::makeCert(*files_, {.name = "alice", .subject = "/C=DE/O=Org/CN=Alice", .issuer = "ca"});
    const std::string export_ = "openssl pkcs12 -export -inkey " + files_->file("alice.key") +
                                " -in " + files_->file("alice.pem") + " -certfile " +
                                files_->file("ca.pem") + " -name Alice";
    test::run(export_ + " -passout pass:pw1234 -out " + files_->file("modern.pfx"));
    test::run(export_ + " -legacy -passout pass:pw1234 -out " + files_->file("legacy.pfx"));
    test::run(export_ + " -passout pass: -out " + files_->file("empty.pfx"));
    test::run(export_ + " -keypbe NONE -certpbe NONE -nomac -passout pass: -out " +
              files_->file("plain.pfx"));
    writeAbsentPasswordPfx(files_->file("absent.pfx"));
    const auto modern = test::readBytes(files_->file("modern.pfx"));
    test::writeText(files_->file("truncated.pfx"),
                    std::string(modern.begin(), modern.begin() + modern.size() / 2));
  }
  static void TearDownTestSuite() { delete files_; }

  // What a PFX "without a password" holds: the MAC and encryption keyed by the absent password.
  static void writeAbsentPasswordPfx(const std::string& path) {
    FILE* keyFile = std::fopen(files_->file("alice.key").c_str(), "r");
    FILE* certFile = std::fopen(files_->file("alice.pem").c_str(), "r");
    ASSERT_TRUE(keyFile && certFile);
    ossl::Ptr<EVP_PKEY> key(PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr));
    ossl::Ptr<X509> cert(PEM_read_X509(certFile, nullptr, nullptr, nullptr));
    std::fclose(keyFile);
    std::fclose(certFile);
    ossl::Ptr<PKCS12> pfx(PKCS12_create(nullptr, "Alice", key.get(), cert.get(), nullptr,
                                        NID_aes_256_cbc, NID_aes_256_cbc, 0, 0, 0));
    ASSERT_TRUE(pfx);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(pfx.get(), &der);
    test::writeText(path, std::string(reinterpret_cast<char*>(der), length));
    OPENSSL_free(der);
  }

  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", home_.file("data").c_str(), 1);
  }

  static std::string pfx(const char* name) { return files_->file(name); }

  static inline test::TempDir* files_ = nullptr;
  test::TempDir home_;
};

// The key container each certificate of the open store points to.
std::vector<platform::KeyProviderInfo> keysOf(const PfxTempStore& store) {
  std::vector<platform::KeyProviderInfo> keys;
  for (const auto& entry : store.store()->certificates()) {
    if (entry.certificate.keyProviderInfo) keys.push_back(*entry.certificate.keyProviderInfo);
  }
  return keys;
}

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
    ASSERT_GE(entries.size(), 1u) << file;
    const auto keys = keysOf(store);
    ASSERT_EQ(keys.size(), 1u) << file;
    // The key went to the certificate it belongs to, not to the authority.
    const auto acquired = platform::acquireCertificatePrivateKey(
        store.store()->findByDer(test::readBytes(files_->file("alice.der")))->certificate);
    EXPECT_EQ(acquired.container->name(), keys[0].container) << file;
    store.close();
    EXPECT_FALSE(containerExists(keys[0])) << file;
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
  };
  for (const auto& c : cases) {
    PfxTempStore store;
    EXPECT_EQ(store.open(c.path, c.password, 0), c.code) << c.path << " " << c.password;
    EXPECT_EQ(store.lastError(), c.lastError) << c.path << " " << c.password;
    EXPECT_EQ(store.store(), nullptr);
  }
}

TEST_F(PfxTempStoreTest, ImportFlagsAndKeptKeys) {
  platform::KeyProviderInfo kept;
  for (const std::uint32_t flags : {0u, 1u}) {
    PfxTempStore store;
    ASSERT_EQ(store.open(pfx("modern.pfx"), "pw1234", flags | 0x10), 0);
    const auto key = keysOf(store).at(0);
    const auto info = platform::openKeyContainer(key.providerName, key.providerType, key.container)
                          ->keyInfo(key.keySpec);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->flags & platform::CRYPT_EXPORTABLE, flags);
    store.keepKeys = flags == 0;
    kept = key;
  }
  // The second store was closed with keepKeys cleared: its container stays.
  EXPECT_TRUE(containerExists(kept));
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
  EXPECT_EQ(searchPfxStore(closed, {}).code, 5010);
  EXPECT_EQ(searchStore(nullptr, {}).code, 5010);
  const auto all = searchStore(store.store(), {});
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(all.kept.size(), 1u);
}

TEST_F(PfxTempStoreTest, SearchOverTheUsersPersonalStoreKeepsItsOrder) {
  auto personal = platform::openSystemStore("MY");
  for (const char* name : {"ca", "alice"}) {
    personal->add({test::readBytes(files_->file(std::string(name) + ".der")), {}, {}},
                  platform::AddDisposition::Always);
  }
  const auto found = searchStore(personal.get(), {"S_CN=Alice", 0x8, 0, std::nullopt});
  ASSERT_EQ(found.code, 0);
  ASSERT_EQ(found.kept.size(), 1u);
  EXPECT_EQ(found.kept[0].certificate.der, test::readBytes(files_->file("alice.der")));
  EXPECT_EQ(searchStore(personal.get(), {"S_CN=Root", 0x8, 0, std::nullopt}).code, 5010);
}

}  // namespace
}  // namespace capicomp
