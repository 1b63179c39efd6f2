/*
 * Builds small certificate hierarchies and checks what buildCertificateChain makes of them: the
 * status bits and the certificates listed from the end certificate up to the root. The ROOT store
 * decides trust, while the CA store and the optional extra store supply issuers. SetUp makes the
 * good chain, and the tests derive broken variants from the same keys, so that each variant has
 * one known fault. Faults of a chain come back as status bits, but bytes that cannot be decoded
 * throw.
 */
#include "platform/store/certificate_chain.h"

#include <gtest/gtest.h>

#include "platform/store/status.h"
#include "tests/platform/store/store_fixture.h"
#include "tests/platform/store/test_pki.h"

namespace {

using platform::AddDisposition;
using Der = std::vector<std::uint8_t>;

// A root, an intermediate authority and an end certificate, plus a few broken variants.
class Chains : public store_test::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    rootKey_ = store_test::rsaKey(1024);
    interKey_ = store_test::rsaKey(1024);
    leafKey_ = store_test::rsaKey(1024);
    // The last argument is the key that signs, and a null issuer makes the certificate its own
    // issuer. So rootKey_ signs both root_ and inter_, and interKey_ signs leaf_.
    root_ = store_test::makeCertificate({"Root CA", true}, *rootKey_, nullptr, *rootKey_);
    inter_ = store_test::makeCertificate({"Issuing CA", true}, *interKey_, &root_, *rootKey_);
    leaf_ = store_test::makeCertificate({"Alice"}, *leafKey_, &inter_, *interKey_);
  }

  void install(const char* store, const Der& der) {
    platform::openSystemStore(store)->add({der, std::nullopt, std::nullopt},
                                          AddDisposition::Always);
  }

  ossl::Ptr<EVP_PKEY> rootKey_, interKey_, leafKey_;
  Der root_, inter_, leaf_;
};

TEST_F(Chains, ReportTrustStatusBits) {
  const std::time_t now = std::time(nullptr);
  // The two numbers are the validity limits in seconds from now: it began ten days ago and ended
  // one day ago.
  const Der expiredLeaf = store_test::makeCertificate({"Old", false, -86400 * 10, -86400},
                                                      *leafKey_, &inter_, *interKey_);
  // Names inter_ as its issuer but is signed with its own key, so the chain still reaches length 3
  // and the signature alone is wrong.
  const Der forgedLeaf = store_test::makeCertificate({"Forged"}, *leafKey_, &inter_, *leafKey_);
  const Der selfSigned = store_test::makeCertificate({"Self"}, *leafKey_, nullptr, *leafKey_);
  // Carries interKey_ without the authority flag. The certificate under it is properly signed by
  // that key, which leaves the missing flag as the fault to find.
  const Der notCa = store_test::makeCertificate({"Not a CA"}, *interKey_, &root_, *rootKey_);
  const Der underNotCa = store_test::makeCertificate({"Bob"}, *leafKey_, &notCa, *interKey_);

  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Der>> installed;  // "EXTRA" is the extra store
    Der end;
    std::time_t when;
    // Compared as a whole below, so an unexpected extra bit fails the case as well.
    std::uint32_t status;
    std::size_t length;
  };
  const Case cases[] = {
      {"trusted chain", {{"ROOT", root_}, {"CA", inter_}}, leaf_, now, 0, 3},
      {"intermediate from the extra store", {{"ROOT", root_}, {"EXTRA", inter_}}, leaf_, now, 0, 3},
      {"issuer missing", {{"ROOT", root_}}, leaf_, now, platform::CERT_TRUST_IS_PARTIAL_CHAIN, 1},
      {"root only among intermediates",
       {{"CA", root_}, {"CA", inter_}},
       leaf_,
       now,
       platform::CERT_TRUST_IS_UNTRUSTED_ROOT,
       3},
      {"checked after the end of validity",
       {{"ROOT", root_}, {"CA", inter_}},
       leaf_,
       now + 86400 * 60,
       platform::CERT_TRUST_IS_NOT_TIME_VALID,
       3},
      {"expired end certificate",
       {{"ROOT", root_}, {"CA", inter_}},
       expiredLeaf,
       now,
       platform::CERT_TRUST_IS_NOT_TIME_VALID,
       3},
      {"bad signature",
       {{"ROOT", root_}, {"CA", inter_}},
       forgedLeaf,
       now,
       platform::CERT_TRUST_IS_NOT_SIGNATURE_VALID,
       3},
      {"self-signed, not trusted", {}, selfSigned, now, platform::CERT_TRUST_IS_UNTRUSTED_ROOT, 1},
      {"self-signed and trusted", {{"ROOT", selfSigned}}, selfSigned, now, 0, 1},
  };
  for (const auto& c : cases) {
    // The system stores outlast a case, so a root left from the one before would make an untrusted
    // chain pass as trusted.
    for (const char* name : {"ROOT", "CA"}) {
      auto store = platform::openSystemStore(name);
      for (const auto& e : store->certificates()) store->remove(e.id);
    }
    auto extra = platform::openMemoryStore();
    for (const auto& [store, der] : c.installed) {
      if (std::string(store) == "EXTRA") {
        extra->add({der, std::nullopt, std::nullopt}, AddDisposition::Always);
      } else {
        install(store, der);
      }
    }
    const auto chain = platform::buildCertificateChain(c.end, extra.get(), c.when);
    EXPECT_EQ(chain.errorStatus, c.status) << c.name;
    ASSERT_EQ(chain.certificates.size(), c.length) << c.name;
    EXPECT_EQ(chain.certificates.front(), c.end) << c.name;
    if (c.length == 3) {
      EXPECT_EQ(chain.certificates[1], inter_) << c.name;
      EXPECT_EQ(chain.certificates[2], root_) << c.name;
    }
  }

  // An issuer that is no authority.
  install("ROOT", root_);
  install("CA", notCa);
  const auto chain = platform::buildCertificateChain(underNotCa, nullptr, now);
  // Tests the one bit, so other bits may be set beside it.
  EXPECT_NE(chain.errorStatus & platform::CERT_TRUST_INVALID_BASIC_CONSTRAINTS, 0u);
}

TEST_F(Chains, RejectsAnUndecodableCertificate) {
  try {
    // A sequence header that announces one byte of content, with none following.
    platform::buildCertificateChain(Der{0x30, 0x01}, nullptr, std::time(nullptr));
    FAIL();
  } catch (const platform::PlatformError& e) {
    EXPECT_EQ(e.status(), platform::NTE_BAD_DATA);
  }
}

}  // namespace
