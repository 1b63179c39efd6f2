/*
 * Checks that protectData and unprotectData undo each other with a key kept in the test's data
 * directory, and that altered, foreign and differently keyed blobs throw PlatformError. The last
 * check moves XDG_DATA_HOME, so a blob made earlier in the same test meets another key.
 */
#include "platform/store/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/store/status.h"
#include "tests/platform/store/store_fixture.h"

namespace {

using platform::PlatformError;

class DataProtection : public store_test::TempHome {};

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST_F(DataProtection, RoundTripsUnderAPrivateKeyFileAndHidesThePlainText) {
  const auto secret = bytes("pfx password \xE5\xAF\x86");
  const auto blob = platform::protectData(secret);
  EXPECT_EQ(std::search(blob.begin(), blob.end(), secret.begin(), secret.end()), blob.end());
  EXPECT_NE(platform::protectData(secret), blob) << "each blob has its own nonce";
  EXPECT_EQ(platform::unprotectData(blob), secret);
  EXPECT_TRUE(platform::unprotectData(platform::protectData({})).empty());

  struct stat st {};
  ASSERT_EQ(stat((dataDir() + "/protect.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(DataProtection, RejectsChangedForeignAndOtherUsersBlobs) {
  const auto blob = platform::protectData(bytes("secret"));
  auto flipped = blob;
  // One changed bit in the middle leaves the length intact, so the refusal must come from the
  // contents.
  flipped[flipped.size() / 2] ^= 1;
  auto truncated = blob;
  truncated.resize(truncated.size() - 1);
  for (const auto& bad :
       {flipped, truncated, bytes("NVP1"), bytes("not a blob at all...........")}) {
    try {
      platform::unprotectData(bad);
      ADD_FAILURE() << "a changed or foreign blob must not unprotect";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.status(), platform::NTE_BAD_DATA);
    }
  }

  // Another user's data directory holds another key.
  setenv("XDG_DATA_HOME", (root() + "/other").c_str(), 1);
  // Pins just the exception type, while the loop above also pins NTE_BAD_DATA.
  EXPECT_THROW(platform::unprotectData(blob), PlatformError);
}

}  // namespace
