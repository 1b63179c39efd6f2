// The whole road: a page in headless Chromium signs through the running agent with the
// token component, on a SoftHSM2 token and with a PFX file; openssl judges the signatures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "tests/agent/server/agent_process.h"
#include "tests/pkcs11comp/facades/sign_page.h"
#include "tests/pkcs11comp/facades/signer_fixture.h"
#include "tests/support/browser_page.h"
#include "tests/support/soft_token.h"

namespace facades_test {
namespace {

using nuvarel::test_support::contentVerifiedByOpenssl;
using nuvarel::test_support::percentEncode;
using nuvarel::test_support::runPageInChromium;

using agent::testing::AgentProcess;

// Distinctive, so that any trace of them in the agent's log is found.
constexpr char kPin[] = "Pin-7Qx2Kv";
constexpr char kPfxPassword[] = "Pfx-9Zr4Wm";
// "Sign me, 簽署" and the Base64 of its UTF-16LE bytes.
constexpr char kText[] = "Sign me, \xe7\xb0\xbd\xe7\xbd\xb2";
constexpr char kTextUtf16leBase64[] = "UwBpAGcAbgAgAG0AZQAsACAAPXxyfw==";

class SigningPage : public testing::Test {
 protected:
  void SetUp() override {
    // The agent and the token module it loads find the token through SOFTHSM2_CONF.
    token_.emplace(nuvarel::test_support::SoftTokenOptions{
        .pin = kPin, .pfxPassword = kPfxPassword, .linkModules = agent_.agentDirectory()});
    agent_.writeSettings();
    agent_.start({"--verbose"});  // the whole log, to check that no secret reaches it
    ASSERT_TRUE(agent_.waitUntilServing(agent_.basePort)) << agent_.standardError();
  }

  // Runs the signing page and returns each call's answer by function name.
  std::map<std::string, std::string> runPage(const std::string& mode, const std::string& secret,
                                             const std::string& pfx = {}) {
    return runSignPage(agent_.basePort, mode, secret, kText, newProfile(), pfx);
  }

  // A browser profile of its own for each run.
  std::filesystem::path newProfile() {
    return agent_.agentDirectory().parent_path() / ("profile-" + std::to_string(++runs_));
  }

  void expectSignedThroughTheAgent(const std::map<std::string, std::string>& answers,
                                   const std::string& cardStatus, const std::string& subject) {
    expectSignedThroughThePage(answers, cardStatus, subject, kTextUtf16leBase64,
                               agent_.agentDirectory().parent_path());
  }

  // The demo page through its driver, with the driver's `options` (&leave=1, &busy=1).
  std::map<std::string, std::string> runDemo(const std::string& options) {
    return runPageInChromium(
        "tests/pkcs11comp/facades/demo_driver.html?port=" + std::to_string(agent_.basePort) +
            "&pin=" + percentEncode(kPin) + "&text=" + percentEncode(kText) + options,
        newProfile(), "--allow-file-access-from-files");
  }

  void expectSecretNotLogged(const std::string& secret) {
    const std::string log = agent_.standardError();
    EXPECT_NE(log.find("ExecMethod"), std::string::npos) << "the agent logged no request";
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(log.find(percentEncode(secret)), std::string::npos) << log;
  }

  AgentProcess agent_;
  std::optional<nuvarel::test_support::SoftToken> token_;
  int runs_ = 0;
};

TEST_F(SigningPage, SignsWithTheTokenThroughTheAgent) {
  // The token's latest signing certificate with a key on the token.
  expectSignedThroughTheAgent(runPage("token", kPin), "0",
                              "C=TW,O=Health Test,CN=\xe9\x99\xb3\xe5\xa4\xa7\xe6\x96\x87");
  expectSecretNotLogged(kPin);
}

TEST_F(SigningPage, SignsWithAPfxFileThroughTheAgent) {
  expectSignedThroughTheAgent(runPage("pfx", kPfxPassword, token_->file("sign-modern.pfx")), "2",
                              "C=TW,O=\xe6\xb8\xac\xe8\xa9\xa6\xe6\xa9\x9f\xe9\x97\x9c,CN="
                              "\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e");
  expectSecretNotLogged(kPfxPassword);
}

// The demo page, used as a person would: its fields, its signature, the reason of a failed
// login beside the step, and nothing of the signer left on the page after Logout.
TEST_F(SigningPage, DemoPageShowsTheCertificateSignsVerifiesAndExplainsFailures) {
  const auto shown = runDemo("");
  ASSERT_EQ(shown.count("done"), 1u) << (shown.count("failed:") ? shown.at("failed:") : "")
                                     << (shown.count("call") ? shown.at("call") : "");
  EXPECT_NE(shown.at("field").find("Subject=C=TW,O=Health Test"), std::string::npos);
  EXPECT_NE(shown.at("field").find("Valid from (UTC+8)=2024-03-01 08:00:00"), std::string::npos)
      << shown.at("field");
  EXPECT_EQ(shown.at("pin-after-failure"), "\"\"") << "a failed attempt leaves the PIN typed";
  EXPECT_NE(shown.at("status").find("session-status: Login failed: PINCode Error!!(36897)"),
            std::string::npos)
      << shown.at("status");
  EXPECT_EQ(shown.at("call").find(kPin), std::string::npos) << "the page shows the PIN";
  EXPECT_EQ(shown.at("verified").substr(0, std::string(kText).size() + 2),
            "\"" + std::string(kText) + "\"");
  EXPECT_EQ(shown.at("after-logout"), "fields=none yet signature=\"\" verified=\"\"");

  EXPECT_EQ(contentVerifiedByOpenssl(agent_.agentDirectory().parent_path(), shown.at("signature")),
            kTextUtf16leBase64);
  expectSecretNotLogged(kPin);
}

// A page that goes away without Logout logs out as it goes (pagehide), so the next page gets
// the token at once instead of finding it held by a page that is gone.
TEST_F(SigningPage, DemoPageLeftWithoutLogoutFreesTheToken) {
  const auto left = runDemo("&leave=1");
  ASSERT_EQ(left.count("done"), 1u) << (left.count("call") ? left.at("call") : "");
  ASSERT_EQ(left.at("call").find("Logout("), std::string::npos) << "the page logged out itself";
  const auto next = runDemo("&busy=1");
  EXPECT_EQ(next.count("status"), 0u) << next.at("status");
  EXPECT_NE(next.at("call").find("GetSelectedCertSubject()"), std::string::npos) << next.at("call");
}

// While another session holds the token, the page says that it is busy, beside the step.
TEST_F(SigningPage, DemoPageExplainsABusyToken) {
  const std::string session = agent_.ask("InitDLL=ZovaPkcs11ATX.dll");
  const std::string token = session.substr(5, session.size() - 7);
  ASSERT_EQ(agent_.ask("ExecMethod=SetTokenType&Param1=2&DLLToken=" + token), "||0||0||");
  ASSERT_EQ(agent_.ask("ExecMethod=GetCardStatus&DLLToken=" + token), "||0||0||") << session;
  const auto shown = runDemo("&busy=1");
  EXPECT_NE(shown.at("status").find("session-status: GetCardStatus failed: create "
                                    "PKCS11_CTX_load Error!!(36866) The token is in use by "
                                    "another session"),
            std::string::npos)
      << (shown.count("status") ? shown.at("status") : "") << shown.at("call");
}

// The same page in Firefox ESR, served over HTTP, with a profile that gets the agent's
// certificate exception from the agent's start-up.
TEST_F(SigningPage, DemoPageSignsAndVerifiesInFirefox) {
  agent_.stop();
  const auto profile = agent_.home() / ".mozilla" / "firefox" / "demo.default";
  nuvarel::test_support::makeFirefoxProfile(profile);
  agent_.start();
  ASSERT_TRUE(agent_.waitUntilServing(agent_.basePort)) << agent_.standardError();
  auto shown = nuvarel::test_support::runServedPage(
      "tests/pkcs11comp/facades/demo_driver.html?port=" + std::to_string(agent_.basePort) +
          "&pin=" + percentEncode(kPin) + "&text=" + percentEncode(kText),
      "firefox", profile);
  ASSERT_EQ(shown.count("done"), 1u) << shown["failed:"] << shown["call"];
  EXPECT_EQ(contentVerifiedByOpenssl(agent_.agentDirectory().parent_path(), shown["signature"]),
            kTextUtf16leBase64);
  EXPECT_EQ(shown["verified"].substr(0, std::string(kText).size() + 2),
            "\"" + std::string(kText) + "\"");
  EXPECT_EQ(shown["after-logout"], "fields=none yet signature=\"\" verified=\"\"");
}

// With no PKCS#11 module to be found, the page says what to install.
TEST_F(SigningPage, DemoPageExplainsAMissingModule) {
  agent_.stop();
  setenv("NUVAREL_PKCS11_MODULES", "libnuvarel-no-such-module.so", 1);
  agent_.start();
  unsetenv("NUVAREL_PKCS11_MODULES");
  ASSERT_TRUE(agent_.waitUntilServing(agent_.basePort)) << agent_.standardError();
  const auto shown = runDemo("&busy=1");
  const std::string status = shown.count("status") ? shown.at("status") : "";
  EXPECT_NE(status.find("session-status: SetTokenType failed: "), std::string::npos) << status;
  EXPECT_NE(status.find("(8001) No PKCS#11 module found: install opensc and pcscd, or set "
                        "pkcs11Modules"),
            std::string::npos)
      << status << shown.at("call");
}

// An installed agent as a user has it: no module list anywhere, SoftHSM2 known only through
// the module file its Debian package puts in p11-kit's configuration.
class RegisteredModulePage : public SigningPage {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists("/usr/share/p11-kit/modules/softhsm2.module"));
    unsetenv("NUVAREL_PKCS11_MODULES");
    token_.emplace(
        nuvarel::test_support::SoftTokenOptions{.pin = kPin, .pfxPassword = kPfxPassword});
  }
  void startAgent(const std::string& settings = {}) {
    agent_.writeSettings(settings);
    agent_.start({"--verbose"});
    ASSERT_TRUE(agent_.waitUntilServing(agent_.basePort)) << agent_.standardError();
  }
};

TEST_F(RegisteredModulePage, SignsThroughTheModuleRegisteredWithP11Kit) {
  startAgent();
  const auto answers = runPage("token", kPin);
  expectSignedThroughTheAgent(answers, "0",
                              "C=TW,O=Health Test,CN=\xe9\x99\xb3\xe5\xa4\xa7\xe6\x96\x87");
  // The session's log line names the module, the slot and the token.
  const std::string log = agent_.standardError();
  EXPECT_NE(log.find("Token in use"), std::string::npos) << log;
  EXPECT_NE(log.find("libsofthsm2.so, slot "), std::string::npos) << log;
  EXPECT_NE(log.find(", token \"NUVAREL TOKEN\""), std::string::npos) << log;
}

TEST_F(RegisteredModulePage, TheSettingReplacesTheSearch) {
  startAgent("pkcs11Modules = missing-module.so\n");
  const auto answers = runPage("token", kPin);
  EXPECT_EQ(answers.at("SetTokenType"), "||0||8001||");
  EXPECT_EQ(answers.at("GetCardStatus"), "||0||1||");
  EXPECT_EQ(answers.at("Login"), "||0||36898||");
}

TEST_F(RegisteredModulePage, TheUsersOwnFileNamesModulesToo) {
  std::filesystem::create_directories(agent_.userSettingsFile().parent_path());
  std::ofstream(agent_.userSettingsFile()) << "pkcs11Modules = other-module.so\n";
  startAgent("pkcs11Modules = missing-module.so\n");
  const std::string opened = agent_.ask("InitDLL=ZovaPkcs11ATX.dll");
  ASSERT_EQ(opened.substr(0, 5), "||0||") << opened;
  const std::string token = opened.substr(5, opened.size() - 7);
  EXPECT_EQ(agent_.ask("ExecMethod=SetTokenType&Param1=2&DLLToken=" + token), "||0||8001||");
  EXPECT_EQ(agent_.ask("ExecMethod=GetErrorMsg&DLLToken=" + token),
            "||0||No other-module.so Pkcs11 driver!(8001)||");
}

}  // namespace
}  // namespace facades_test
