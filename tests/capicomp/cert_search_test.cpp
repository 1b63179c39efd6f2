/*
 * Runs the store search and the PFX search over one small set of certificates and checks the
 * result code and which certificates are kept. The fixture issues them once, and their order
 * matters: results are indexes into that list, and ties go to the earlier entry. names() turns the
 * indexes into common names so that the tables stay readable. The check time is a fixed moment in
 * 2025, so the outcome doesn't change with the day the tests run.
 */
#include "capicomp/stores/cert_search.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace capicomp {
namespace {

// A store in this order: an authority, a self-signed end-entity certificate, then end-entity
// certificates issued by the authority.
class CertSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    // Each entry serves a rule. "self" is self-signed without being an authority, and "ca2" is an
    // authority without being self-signed, so the two exclusions are tested apart. "twin" starts
    // on the same day as "alice" to force a tie. "old" and "future" lie on either side of the
    // check time. The authority comes first because later entries are issued by it.
    const test::CertSpec specs[] = {
        test::kRootCa,
        {.name = "self", .subject = "/C=DE/O=Org/CN=Selfie", .keyUsage = "digitalSignature"},
        {.name = "alice",
         .subject = "/C=DE/O=Org/CN=Alice",
         .notBefore = "20240101000000Z",
         .notAfter = "20340101000000Z",
         .issuer = "ca"},
        {.name = "bob",
         .subject = "/C=DE/O=Org/CN=Bob",
         .keyUsage = "keyEncipherment",
         .notBefore = "20230101000000Z",
         .notAfter = "20300101000000Z",
         .issuer = "ca"},
        {.name = "twin",
         .subject = "/C=DE/O=Org/CN=Twin",
         .notBefore = "20240101000000Z",
         .notAfter = "20320101000000Z",
         .issuer = "ca"},
        {.name = "old",
         .subject = "/C=DE/O=Org/CN=Old",
         .notBefore = "20100101000000Z",
         .notAfter = "20110101000000Z",
         .issuer = "ca"},
        {.name = "future",
         .subject = "/C=DE/O=Org/CN=Future",
         .notBefore = "20400101000000Z",
         .notAfter = "20500101000000Z",
         .issuer = "ca"},
        {.name = "ca2",
         .subject = "/C=DE/O=Org/CN=Sub CA",
         .keyUsage = "keyCertSign",
         .issuer = "ca",
         .ca = true},
    };
    store_ = new std::vector<CertInfo>;
    for (const auto& spec : specs) store_->emplace_back(test::makeCert(*dir_, spec));
  }
  static void TearDownTestSuite() {
    delete store_;
    delete dir_;
  }

  // Keeps the order of the result, so the comparisons below check order as well as content.
  static std::vector<std::string> names(const SearchResult& result) {
    std::vector<std::string> out;
    for (const auto i : result.kept) out.push_back((*store_)[i].subjectCN());
    return out;
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline std::vector<CertInfo>* store_ = nullptr;
};

using Names = std::vector<std::string>;
constexpr std::time_t k2025 = 1748736000;  // 2025-06-01 00:00:00 UTC

struct SearchCase {
  const char* name;
  const char* filter;
  std::int32_t flags;
  std::int32_t keyUsage;
  std::int32_t code;
  Names kept;
};

TEST_F(CertSearchTest, StoreVariant) {
  // A failure code is expected just when nothing is kept: with Bob and Twin filtered and key usage
  // 0x20, Twin is refused but Bob stays, so the code is 0. With 0x4 and 0x40 in mode 2, Alice
  // (2034) beats Twin (2032) and Bob (2030), while Future, the latest of all, is dropped as not
  // yet valid. In the tie, Alice wins although the filter names Twin first, since store order
  // decides.
  const SearchCase cases[] = {
      {"authorities and self-signed never", "", 0, 0, 0, {"Alice", "Bob", "Twin", "Old", "Future"}},
      {"filter", "S_CN=Alice//S_CN=Bob", 0x8, 0, 0, {"Alice", "Bob"}},
      {"self-signed is not found", "S_CN=Selfie", 0x8, 0, 5010, {}},
      {"authority is not found", "S_CN=CA", 0x8, 0, 5010, {}},
      {"key usage", "", 0, 0x20, 0, {"Bob"}},
      {"key usage nobody has", "", 0, 0x01, 5017, {}},
      {"key usage failure after a keep", "S_CN=Bob//S_CN=Twin", 0x8, 0x20, 0, {"Bob"}},
      {"valid now", "", 0x4, 0, 0, {"Alice", "Bob", "Twin"}},
      {"expired", "S_CN=Old", 0x4 | 0x8, 0, 5011, {}},
      {"not yet valid", "S_CN=Future", 0x4 | 0x8, 0, 5012, {}},
      {"mode 2 latest not-before", "", 2, 0, 0, {"Future"}},
      {"mode 2 earliest not-before", "", 2 | 0x20, 0, 0, {"Old"}},
      {"mode 2 latest not-after", "", 2 | 0x40, 0, 0, {"Future"}},
      {"mode 2 earliest not-after", "", 2 | 0x80, 0, 0, {"Old"}},
      {"mode 2 valid latest not-after", "", 2 | 0x4 | 0x40, 0, 0, {"Alice"}},
      {"mode 2 first of equal not-before",
       "S_CN=Twin//S_CN=Alice",
       2 | 0x8 | 0x20,
       0,
       0,
       {"Alice"}},
      {"mode 1 keeps all", "", 1 | 0x20, 0, 0, {"Alice", "Bob", "Twin", "Old", "Future"}},
  };
  for (const auto& c : cases) {
    const auto result = searchStoreCertificates(*store_, {c.filter, c.flags, c.keyUsage, k2025});
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_EQ(names(result), c.kept) << c.name;
  }
  // An empty store gives the same code as a filter that matches nothing.
  EXPECT_EQ(searchStoreCertificates({}, {}).code, 5010);
}

TEST_F(CertSearchTest, PfxVariantKeepsTheFirstThatPasses) {
  // The flags of the first case would pick Old in the store search; here they give Alice, the
  // first end-entity certificate that passes, so mode and date order play no part. With key usage
  // 0x20 the search goes past Alice and stops at Bob. For Old, the certificates the filter refuses
  // don't hide the reason: the code is 5011, not 5010.
  const SearchCase cases[] = {
      {"first", "", 2 | 0x20, 0, 0, {"Alice"}},
      {"key usage passes later", "", 0, 0x20, 0, {"Bob"}},
      {"key usage nobody has", "", 0, 0x01, 5017, {}},
      {"expired after a valid one failed the filter", "S_CN=Old", 0x4 | 0x8, 0, 5011, {}},
      {"nothing passes the filter", "S_CN=Nobody", 0x8, 0, 5010, {}},
  };
  for (const auto& c : cases) {
    const auto result = searchPfxCertificates(*store_, {c.filter, c.flags, c.keyUsage, k2025});
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_EQ(names(result), c.kept) << c.name;
  }
}

}  // namespace
}  // namespace capicomp
