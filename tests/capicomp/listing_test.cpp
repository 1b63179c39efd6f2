/*
 * Checks the component's list of personal certificates against a private user's store.
 * GetIECertCount takes a snapshot of the "MY" store, and the field getters and DeleteIECert then
 * work on that snapshot by an index starting at 1, so a test has to count before it reads. The two
 * certificates are made once for the suite, while the home folder, the component and the time zone
 * are set up anew for each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "capicomp/listing/personal_listing.h"
#include "platform/store/certificate_store.h"
#include "test_support.h"
#include "tests/support/time_zone.h"

namespace capicomp {
namespace {

class ListingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new test::TempDir;
    alice_ = test::makeCert(*files_, {.name = "alice",
                                      .subject = "/C=DE/O=Org/CN=Alice",
                                      .serial = "0x00F1",
                                      .notBefore = "20180615000000Z",
                                      .notAfter = "20280615000000Z"});
    // Issued by Alice, so Bob's issuer text differs from his subject and a mix-up of the two
    // fields would show.
    bob_ = test::makeCert(*files_,
                          {.name = "bob", .subject = "/C=DE/O=Org/CN=Bob", .issuer = "alice"});
  }
  static void TearDownTestSuite() { delete files_; }

  void SetUp() override { zone_.emplace("CST-8"); }  // UTC+8 without zone files
  void TearDown() override { zone_.reset(); }
  std::optional<nuvarel::test_support::ScopedTimeZone> zone_;

  void addToStore(const std::vector<std::uint8_t>& der) {
    platform::openSystemStore("MY")->add({der, std::nullopt, std::nullopt},
                                         platform::AddDisposition::Always);
  }

  static test::TempDir* files_;
  static std::vector<std::uint8_t> alice_, bob_;
  test::TempDir home_;
  test::PrivateHome privateHome_{home_};
  Component component_{kPrimaryBuild};
};

test::TempDir* ListingTest::files_ = nullptr;
std::vector<std::uint8_t> ListingTest::alice_, ListingTest::bob_;

TEST_F(ListingTest, EveryFieldOfEachEntryByIndex) {
  addToStore(alice_);
  addToStore(bob_);
  // A value set beforehand shows that counting leaves capiErrorCode alone.
  component_.capiErrorCode = 7;
  ASSERT_EQ(GetIECertCount(component_), 2);
  EXPECT_EQ(component_.capiErrorCode, 7u);
  // 0xF1 has its top bit set, so DER puts a zero byte before it to keep the number positive, and
  // the text shows both bytes.
  EXPECT_EQ(GetIECertSerial(component_, 1), "00F1");
  EXPECT_EQ(GetIECertCommonName(component_, 1), "Alice");
  EXPECT_EQ(GetIECertSubject(component_, 1), "C=DE, O=Org, CN=Alice");
  EXPECT_EQ(GetIECertIssuer(component_, 2), "C=DE, O=Org, CN=Alice");
  EXPECT_EQ(GetIECertCommonName(component_, 2), "Bob");
  // Times come back in local time: midnight UTC is 08:00 in the zone chosen by SetUp.
  EXPECT_EQ(GetIECertNotBefore(component_, 1), "20180615080000");
  EXPECT_EQ(GetIECertNotAfter(component_, 1), "20280615080000");
  const std::string finger = GetIECertFinger(component_, 2);
  std::string expected =
      test::outputOf("openssl x509 -noout -fingerprint -sha1 -in " + files_->file("bob.pem"));
  // openssl prints a label, an equals sign and colon-separated pairs; cutting all that away leaves
  // the bare hex digits that the component returns.
  expected = expected.substr(expected.find('=') + 1);
  std::erase_if(expected, [](char c) { return c == ':' || c == '\n'; });
  EXPECT_EQ(finger, expected);
  // With two entries the valid indexes are 1 and 2, so these lie just outside on both sides.
  for (const std::int32_t outside : {0, -1, 3}) {
    EXPECT_EQ(GetIECertSerial(component_, outside), "") << outside;
    EXPECT_EQ(GetIECertFinger(component_, outside), "") << outside;
  }
}

TEST_F(ListingTest, SnapshotStaysUntilCountedAgain) {
  EXPECT_EQ(GetIECertCount(component_), 0);
  EXPECT_EQ(GetIECertSubject(component_, 1), "");
  addToStore(alice_);
  EXPECT_EQ(GetIECertSubject(component_, 1), "");  // added after the count
  EXPECT_EQ(GetIECertCount(component_), 1);
  EXPECT_EQ(GetIECertCommonName(component_, 1), "Alice");
}

TEST_F(ListingTest, DeleteRemovesTheCertificateAndTheSnapshot) {
  addToStore(alice_);
  addToStore(bob_);
  ASSERT_EQ(GetIECertCount(component_), 2);
  EXPECT_EQ(DeleteIECert(component_, 1), 0);
  EXPECT_EQ(component_.errorCode, 0);
  EXPECT_EQ(GetIECertSubject(component_, 1), "");
  EXPECT_EQ(DeleteIECert(component_, 1), 5010);  // the snapshot is gone
  const auto left = platform::openSystemStore("MY")->certificates();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].certificate.der, bob_);

  ASSERT_EQ(GetIECertCount(component_), 1);
  EXPECT_EQ(GetIECertCommonName(component_, 1), "Bob");
  EXPECT_EQ(DeleteIECert(component_, 2), 5010);
  EXPECT_EQ(DeleteIECert(component_, 0), 5010);
  // Removed meanwhile by someone else: nothing equal is left to delete.
  platform::openSystemStore("MY")->remove(left[0].id);
  // The snapshot still lists Bob, but the deletion looks for an equal certificate in the store
  // itself and reports 5010.
  EXPECT_EQ(DeleteIECert(component_, 1), 5010);
  EXPECT_EQ(component_.errorCode, 5010);
}

TEST_F(ListingTest, ProtectedModeRefusesEveryOperation) {
  addToStore(alice_);
  ASSERT_EQ(GetIECertCount(component_), 1);
  component_.ieProtectedMode = true;
  // The refused count returns 0 without replacing the snapshot, which the last check of this test
  // relies on.
  EXPECT_EQ(GetIECertCount(component_), 0);
  EXPECT_EQ(component_.errorCode, 1500);
  EXPECT_EQ(GetIECertCommonName(component_, 1), "");
  EXPECT_EQ(DeleteIECert(component_, 1), 1500);
  component_.ieProtectedMode = false;
  EXPECT_EQ(GetIECertCommonName(component_, 1), "Alice");  // the snapshot was left as it was
}

}  // namespace
}  // namespace capicomp
