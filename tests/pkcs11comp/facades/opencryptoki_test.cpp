// The token component on a third PKCS#11 stack: opencryptoki's software token behind its
// pkcsslotd, through the flat exports of the real library and through the agent in headless
// Chromium. The test command runs inside tools/provision-opencryptoki-token.sh, which gives it
// the token in OPENCRYPTOKI_MODULE, TOKEN_PIN and TOKEN_DIR; openssl judges the signatures.
// The token's PIN lock is real and lasts: the lock sequence runs in a command of its own.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "tests/agent/server/agent_process.h"
#include "tests/pkcs11comp/facades/component_library.h"
#include "tests/pkcs11comp/facades/sign_page.h"
#include "tests/support/browser_page.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

namespace facades_test {
namespace {

using nuvarel::test_support::contentVerifiedByOpenssl;
using nuvarel::test_support::run;
using nuvarel::test_support::TempFolder;

// "OCK 簽署" and the Base64 of its UTF-16LE bytes.
constexpr char16_t kText16[] = u"OCK \u7c3d\u7f72";
constexpr char kText[] = "OCK \xe7\xb0\xbd\xe7\xbd\xb2";
constexpr char kTextUtf16leBase64[] = "TwBDAEsAIAA9fHJ/";
constexpr char kSubject[] = "C=TW,O=OCK Test,CN=\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e";

// opencryptoki loads its token library itself and unloads it at C_Finalize, with allocations
// it never frees; kept mapped, the library is named in a leak report, which the sanitizer
// build's suppressions then match.
const bool kTokenLibraryKept = [] {
  dlopen("/usr/lib/x86_64-linux-gnu/opencryptoki/stdll/libpkcs11_sw.so", RTLD_LAZY | RTLD_NODELETE);
  return true;
}();

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class OpencryptokiToken : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(variable("OPENCRYPTOKI_MODULE").empty())
        << "run inside tools/provision-opencryptoki-token.sh";
    setenv("NUVAREL_PKCS11_MODULES", variable("OPENCRYPTOKI_MODULE").c_str(), 1);
  }
  void TearDown() override { unsetenv("NUVAREL_PKCS11_MODULES"); }

  std::string pin() const { return variable("TOKEN_PIN"); }
  std::string tokenFile(const char* name) const { return variable("TOKEN_DIR") + "/" + name; }
  std::string trustingTheTokenCa() const { return "-CAfile '" + tokenFile("ca.crt.pem") + "'"; }

  TempFolder folder_;
};

TEST_F(OpencryptokiToken, SignsThroughTheFlatExportsAsOpensslDoes) {
  Component component;
  ASSERT_EQ(component.number("SetTokenType", 2), 0) << component.narrow("GetErrorMsg");
  ASSERT_EQ(component.number("GetCardStatus"), 0) << component.narrow("GetErrorMsg");
  EXPECT_EQ(component.number("GetCardType"), 3);
  const std::u16string pin16 = platform::toUtf16(pin());
  ASSERT_EQ(component.number("Login", pin16.c_str(), nullptr), 0)
      << component.narrow("GetErrorMsg");
  ASSERT_EQ(component.number("SelectCert", 1), 0) << component.narrow("GetErrorMsg");
  EXPECT_EQ(component.narrow("GetSelectedCertSubject"), kSubject);

  // PKCS#1 v1.5 is deterministic: the token's signature is openssl's with the same key.
  ASSERT_EQ(component.number("SignPKCS1", kText16), 0) << component.narrow("GetErrorMsg");
  EXPECT_EQ(component.narrow("GetPKCS1Data"),
            run("printf '%s' '" + std::string(kText) +
                "' | iconv -f UTF-8 -t UTF-16LE | openssl dgst -sha256 -sign '" +
                tokenFile("sign.key.pem") + "' | base64 -w0"));

  ASSERT_EQ(component.number("SignPKCS7", kText16), 0) << component.narrow("GetErrorMsg");
  const std::string signature = component.narrow("GetPKCS7Data");
  EXPECT_EQ(contentVerifiedByOpenssl(folder_.path(), signature, trustingTheTokenCa()),
            kTextUtf16leBase64);
  ASSERT_EQ(component.number("VerifyPKCS7", platform::toUtf16(signature).c_str()), 0)
      << component.narrow("GetErrorMsg");
  EXPECT_EQ(component.narrow("GetVerifiedContent"), kTextUtf16leBase64);
  EXPECT_EQ(component.number("Logout"), 0) << component.narrow("GetErrorMsg");
}

// The token counts wrong PINs itself and says so in its flags (in the host's log; the page gets
// the fixed texts); after the third the right PIN no longer opens it.
TEST_F(OpencryptokiToken, ThreeWrongPinsLockTheToken) {
  Component component;
  component.keepLog();
  ASSERT_EQ(component.number("SetTokenType", 2), 0) << component.narrow("GetErrorMsg");
  ASSERT_EQ(component.number("GetCardStatus"), 0) << component.narrow("GetErrorMsg");
  struct Attempt {
    const char16_t* pin;
    int code;
    const char* message;
    const char* logged;
  } const attempts[] = {
      {u"Wrong-1", 36897, "PINCode Error!!(36897)", "the token says PIN: wrong since last login"},
      {u"Wrong-2", 36897, "PINCode Error!!(36897)", "the token says PIN: last try before lock"},
      {u"Wrong-3", 36897, "PINCode Error!!(36897)", "the token says PIN: locked"},
      {nullptr, 36896, "PINCode Lock!!(36896)", "(PIN locked); the token says PIN: locked"},
  };
  const std::u16string right = platform::toUtf16(pin());
  for (const auto& attempt : attempts) {
    EXPECT_EQ(component.number("Login", attempt.pin ? attempt.pin : right.c_str(), nullptr),
              attempt.code)
        << attempt.message;
    EXPECT_EQ(component.narrow("GetErrorMsg"), attempt.message);
    const std::string logged = component.logged();
    EXPECT_NE(logged.find(attempt.logged), std::string::npos) << logged;
  }
}

// An installed agent without any environment variable: pkcs11Modules names the module by its
// bare name, which is found in p11-kit's module folder.
TEST_F(OpencryptokiToken, SignsThroughTheAgentNamedInItsSettings) {
  unsetenv("NUVAREL_PKCS11_MODULES");
  agent::testing::AgentProcess agent;
  agent.writeSettings("pkcs11Modules = libopencryptoki.so\n");
  agent.start({"--verbose"});
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  expectSignedThroughThePage(
      runSignPage(agent.basePort, "token", pin(), kText, folder_.file("profile")), "0", kSubject,
      kTextUtf16leBase64, folder_.path(), trustingTheTokenCa());
  // The card's module file is named with its links resolved (libopencryptoki.so.N...).
  EXPECT_NE(agent.standardError().find("/libopencryptoki.so"), std::string::npos)
      << agent.standardError();
  EXPECT_NE(agent.standardError().find(", slot 3, token \"NUVAREL TOKEN\""), std::string::npos)
      << agent.standardError();
}

}  // namespace
}  // namespace facades_test
