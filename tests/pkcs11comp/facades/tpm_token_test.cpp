// The token component on a second PKCS#11 stack: tpm2-pkcs11 over a software TPM behind
// its resource manager, through the flat exports of the real library and through the agent
// in headless Chromium; openssl judges the signatures. Every test has a TPM of its own: the
// TPM's dictionary lockout counts wrong PINs for the life of the TPM, and a right PIN does
// not reset the count.

#include "tests/support/tpm_token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/text.h"
#include "tests/agent/server/agent_process.h"
#include "tests/pkcs11comp/facades/component_library.h"
#include "tests/pkcs11comp/facades/sign_page.h"
#include "tests/support/browser_page.h"

namespace facades_test {
namespace {

using nuvarel::test_support::contentVerifiedByOpenssl;
using nuvarel::test_support::TempFolder;
using nuvarel::test_support::TpmToken;

constexpr char kPin[] = "Tpm-4hJ8";
constexpr char16_t kPin16[] = u"Tpm-4hJ8";
// "TPM 簽署" and the Base64 of its UTF-16LE bytes.
constexpr char16_t kText16[] = u"TPM \u7c3d\u7f72";
constexpr char kText[] = "TPM \xe7\xb0\xbd\xe7\xbd\xb2";
constexpr char kTextUtf16leBase64[] = "VABQAE0AIAA9fHJ/";
constexpr char kSubject[] = "C=TW,O=TPM Test,CN=\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e";

// A TPM of its own for each test, with an imported signing key.
class TpmTokenTest : public testing::Test {
 protected:
  TpmTokenTest() { setenv("NUVAREL_PKCS11_MODULES", TpmToken::kModule, 1); }
  ~TpmTokenTest() override { unsetenv("NUVAREL_PKCS11_MODULES"); }
  void SetUp() override { tpm_.emplace(kPin, keyInTpm()); }
  virtual bool keyInTpm() const { return false; }

  // openssl's options for the certificate's CA as the only trust anchor.
  std::string trustingTheTokenCa() const { return "-CAfile '" + tpm_->file("ca.crt.pem") + "'"; }

  TempFolder folder_;
  std::optional<TpmToken> tpm_;
};

// The signing key imported (false) or made inside the TPM (true).
class TpmSigningKey : public TpmTokenTest, public testing::WithParamInterface<bool> {
 protected:
  bool keyInTpm() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Key, TpmSigningKey, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MadeInTheTpm" : "Imported"; });

TEST_P(TpmSigningKey, SignsThroughTheFlatExportsAfterTwoWrongPins) {
  Component component;
  ASSERT_EQ(component.number("SetTokenType", 2), 0) << component.narrow("GetErrorMsg");
  ASSERT_EQ(component.number("GetCardStatus"), 0) << component.narrow("GetErrorMsg");
  EXPECT_EQ(component.number("GetCardType"), 3);
  // What this module reports for a wrong PIN: CKR_PIN_INCORRECT and no PIN counter flags.
  // A third wrong PIN would lock the TPM (its lockout allows three failures).
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_EQ(component.number("Login", u"Wrong-PIN", nullptr), 36897) << attempt;
    EXPECT_EQ(component.narrow("GetErrorMsg"), "PINCode Error!!(36897)") << attempt;
  }
  ASSERT_EQ(component.number("Login", kPin16, nullptr), 0) << component.narrow("GetErrorMsg");
  ASSERT_EQ(component.number("SelectCert", 1), 0) << component.narrow("GetErrorMsg");
  EXPECT_EQ(component.narrow("GetSelectedCertSubject"), kSubject);
  ASSERT_EQ(component.number("SignPKCS7", kText16), 0) << component.narrow("GetErrorMsg");
  const std::string signature = component.narrow("GetPKCS7Data");
  EXPECT_EQ(contentVerifiedByOpenssl(folder_.path(), signature, trustingTheTokenCa()),
            kTextUtf16leBase64);
  ASSERT_EQ(component.number("VerifyPKCS7", platform::toUtf16(signature).c_str()), 0)
      << component.narrow("GetErrorMsg");
  EXPECT_EQ(component.narrow("GetVerifiedContent"), kTextUtf16leBase64);
  EXPECT_EQ(component.narrow("GetVerifiedCertSubject"), kSubject);
  EXPECT_EQ(component.number("Logout"), 0) << component.narrow("GetErrorMsg");
}

// The module always adds a slot whose token was never initialised (empty label); with an
// empty store it is the only one, and it is no card.
TEST_F(TpmTokenTest, UninitialisedTokenIsNoCard) {
  const std::string emptyStore = folder_.file("empty-store");
  std::filesystem::create_directory(emptyStore);
  setenv("TPM2_PKCS11_STORE", emptyStore.c_str(), 1);
  bool ok = false;
  const std::string slots =
      run("pkcs11-tool --module '" + std::string(TpmToken::kModule) + "' --list-slots 2>&1", &ok);
  ASSERT_TRUE(ok) << slots;
  ASSERT_NE(slots.find("token state:   uninitialized"), std::string::npos) << slots;

  Component component;
  component.number("SetTokenType", 2);
  EXPECT_EQ(component.number("GetCardStatus"), 1);
  EXPECT_EQ(component.narrow("GetErrorMsg"), "no token!!(36868)");
}

TEST_F(TpmTokenTest, SignsThroughTheAgentInChromium) {
  agent::testing::AgentProcess agent;
  agent.writeSettings();
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  expectSignedThroughThePage(
      runSignPage(agent.basePort, "token", kPin, kText, folder_.file("profile")), "0", kSubject,
      kTextUtf16leBase64, folder_.path(), trustingTheTokenCa());
  EXPECT_EQ(agent.standardError().find(kPin), std::string::npos) << agent.standardError();
}

}  // namespace
}  // namespace facades_test
