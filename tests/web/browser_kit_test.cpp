// nuvarel.js in headless Chromium and in Firefox ESR against the running agent, with the demo
// token and the certificate component: finding the agent, the token's sequence, enrolment,
// the failures a page meets and the logout as a page goes. Each page is served over HTTP by
// tests/web/page_server.py and reports to it; openssl judges the signatures.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent/server/agent_process.h"
#include "tests/support/browser_page.h"
#include "tests/support/soft_token.h"

namespace {

using agent::testing::AgentProcess;
using nuvarel::test_support::contentVerifiedByOpenssl;
using nuvarel::test_support::percentEncode;
using nuvarel::test_support::run;

constexpr char kPin[] = "Pin-3Wd8Ls";
// "Sign me, 簽署" and the Base64 of its UTF-16LE bytes.
constexpr char kText[] = "Sign me, \xe7\xb0\xbd\xe7\xbd\xb2";
constexpr char kTextUtf16leBase64[] = "UwBpAGcAbgAgAG0AZQAsACAAPXxyfw==";
constexpr char kCommonName[] = "Kit \xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e";  // Kit 王小明

std::string source() { return std::getenv("NUVAREL_SOURCE_DIR"); }

class BrowserKit : public testing::TestWithParam<std::string> {
 protected:
  ~BrowserKit() override {
    for (const pid_t pid : background_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

  // Starts `agent` with `settings`. A Firefox profile made in its home first gets the agent's
  // certificate exceptions from the agent's own start-up, as a user's profile does.
  void startAgent(AgentProcess& agent, const std::string& settings = {}) {
    if (GetParam() == "firefox") {
      nuvarel::test_support::makeFirefoxProfile(agent.home() / ".mozilla" / "firefox" /
                                                "kit.default");
    }
    agent.writeSettings(settings);
    agent.start({"--headless"});
  }

  void startTokenAgent() {
    token_.emplace(nuvarel::test_support::SoftTokenOptions{.pin = kPin,
                                                           .linkModules = agent_.agentDirectory()});
    startAgent(agent_);
    ASSERT_TRUE(agent_.waitUntilServing(agent_.basePort)) << agent_.standardError();
  }

  // Runs tests/web/kit_page.html with `query` in this test's browser and returns the page's
  // report by the lines' first words.
  std::map<std::string, std::string> runKit(const AgentProcess& agent, const std::string& query) {
    const auto profile =
        GetParam() == "firefox"
            ? agent.home() / ".mozilla" / "firefox" / "kit.default"
            : agent.agentDirectory().parent_path() / ("chromium-" + std::to_string(++runs_));
    return nuvarel::test_support::runServedPage("tests/web/kit_page.html?" + query, GetParam(),
                                                profile);
  }

  // The page logged out: another session finds the token (not taken, 36866). The logout of a
  // page that goes travels in a keepalive request the browser may send after the page is
  // gone, so it is waited for a while, well inside the time after which the agent would free
  // an idle holder's token itself.
  void expectTokenFree() const {
    const std::string opened = agent_.ask("InitDLL=ZovaPkcs11ATX.dll");
    const std::string token = opened.substr(5, opened.size() - 7);
    EXPECT_EQ(agent_.ask("ExecMethod=SetTokenType&Param1=2&DLLToken=" + token), "||0||0||");
    std::string status;
    for (int attempt = 0; attempt < 100; ++attempt) {
      status = agent_.ask("ExecMethod=GetCardStatus&DLLToken=" + token);
      if (status == "||0||0||") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, "||0||0||") << agent_.ask("ExecMethod=GetErrorMsg&DLLToken=" + token);
  }

  static std::string ofPort(std::uint16_t port) { return "port=" + std::to_string(port); }

  // Another program, HTTPS with the agent's own certificate, on `port`.
  void holdPortWithAnotherProgram(std::uint16_t port) {
    const auto folder = agent_.agentDirectory().parent_path();
    const std::string certificate = (folder / "other-cert.pem").string();
    const std::string key = (folder / "other-key.pem").string();
    bool ok = false;
    run("openssl x509 -inform DER -in '" +
            (agent_.agentDirectory() / "localhost-cert.der").string() + "' -out '" + certificate +
            "' && openssl pkey -inform DER -in '" +
            (agent_.agentDirectory() / "localhost-key.der").string() + "' -out '" + key + "'",
        &ok);
    ASSERT_TRUE(ok);
    const std::string script = source() + "/tests/web/page_server.py";
    const std::string portText = std::to_string(port);
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("python3", "python3", script.c_str(), "other", certificate.c_str(), key.c_str(),
             portText.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    background_.push_back(pid);
    ASSERT_TRUE(agent_.waitUntilServing(port)) << "the other program does not listen";
  }

  AgentProcess agent_;
  std::optional<nuvarel::test_support::SoftToken> token_;
  std::vector<pid_t> background_;
  int runs_ = 0;
};

TEST_P(BrowserKit, FindsTheAgentPastAPortAnotherProgramHolds) {
  token_.emplace(nuvarel::test_support::SoftTokenOptions{.linkModules = agent_.agentDirectory()});
  holdPortWithAnotherProgram(agent_.basePort);
  startAgent(agent_);
  ASSERT_TRUE(agent_.waitUntilServing(agent_.basePort + 1)) << agent_.standardError();
  auto report = runKit(agent_, "scenario=discover&" + ofPort(agent_.basePort));
  EXPECT_EQ(report["port"], std::to_string(agent_.basePort + 1)) << report["unexpected-message"];
  EXPECT_EQ(report["remembered"], "true");
  EXPECT_EQ(report["version"], "4.2.3.30");
}

TEST_P(BrowserKit, SignsAndVerifiesWithTheTokenAndReportsFailuresWithTheirTexts) {
  startTokenAgent();
  auto report = runKit(agent_, "scenario=token&" + ofPort(agent_.basePort) +
                                   "&pin=" + percentEncode(kPin) + "&text=" + percentEncode(kText));
  ASSERT_EQ(report.count("done"), 1u) << report["unexpected-message"];
  for (const char* name :
       {"SetTokenType", "GetCardStatus", "Login", "SelectCert", "SignPKCS7", "VerifyPKCS7"}) {
    EXPECT_EQ(report[name], "0") << name;
  }
  // The component's code and its own GetErrorMsg text, fetched by the library.
  EXPECT_EQ(report["wrong-pin-class"], "NuvarelError");
  EXPECT_EQ(report["wrong-pin-kind"], "component");
  EXPECT_EQ(report["wrong-pin-code"], "36897");
  EXPECT_EQ(report["wrong-pin-function"], "Login");
  EXPECT_EQ(report["wrong-pin-detail"], "PINCode Error!!(36897)");
  EXPECT_EQ(report["subject"], "C=TW,O=Health Test,CN=\xe9\x99\xb3\xe5\xa4\xa7\xe6\x96\x87");
  EXPECT_EQ(report["content"], kTextUtf16leBase64);
  EXPECT_EQ(contentVerifiedByOpenssl(agent_.agentDirectory().parent_path(), report["signature"]),
            kTextUtf16leBase64);
  EXPECT_EQ(report["no-value"], "null") << "||0||null|| is no value";
  // Refused before sending, with the limit.
  EXPECT_EQ(report["too-long-kind"], "too-long");
  EXPECT_NE(report["too-long-message"].find("61440"), std::string::npos);
  EXPECT_EQ(report["wrong-type-class"], "TypeError");
  EXPECT_EQ(report["after-close-kind"], "closed");
  expectTokenFree();
}

TEST_P(BrowserKit, EnrolsAndSignsWithTheCertificateComponent) {
  startAgent(agent_);
  ASSERT_TRUE(agent_.waitUntilServing(agent_.basePort)) << agent_.standardError();
  const std::string query = "scenario=enrol&library=ZovaCapiATL.dll&" + ofPort(agent_.basePort) +
                            "&cn=" + percentEncode(kCommonName);
  auto report = runKit(agent_, query);
  ASSERT_GT(report["request"].size(), 500u) << report["unexpected-message"];

  const auto ca = agent_.agentDirectory().parent_path() / "ca";
  std::filesystem::create_directories(ca);
  bool ok = false;
  std::string bundle = run("printf '%s' '" + report["request"] + "' | '" + source() +
                               "/tools/demo-ca.sh' '" + ca.string() + "'",
                           &ok);
  ASSERT_TRUE(ok) << "the demo CA refused the request";
  bundle = bundle.substr(0, bundle.find('\n'));

  report =
      runKit(agent_, query + "&bundle=" + percentEncode(bundle) + "&text=" + percentEncode(kText));
  ASSERT_EQ(report.count("done"), 1u) << report["unexpected-message"];
  EXPECT_EQ(report["AcceptPKCS7"], "0");
  EXPECT_EQ(report["SelectSigner"], "0");
  EXPECT_EQ(report["signer"], std::string("CN=") + kCommonName);
  EXPECT_EQ(contentVerifiedByOpenssl(ca, report["signature"]),
            run("printf '%s' '" + std::string(kText) + "' | openssl base64 -A"));
  // The certificate component's codes, with its English texts.
  EXPECT_EQ(report["no-signer-kind"], "component");
  EXPECT_EQ(report["no-signer-code"], "5010");
  EXPECT_EQ(report["no-signer-detail"],
            "Certificate (or file) error and could not find the specified credentials(5010)");
  EXPECT_EQ(report["empty-bundle-code"], "5005");
  EXPECT_EQ(report["empty-bundle-detail"], "Wrong parameters(5005)");
}

TEST_P(BrowserKit, ARefusedOriginSaysSo) {
  startAgent(agent_, "originPolicy = list\nallowedOrigins = https://bank.example\n");
  ASSERT_TRUE(agent_.waitUntilServing(agent_.basePort)) << agent_.standardError();
  auto report = runKit(agent_, "scenario=refused&" + ofPort(agent_.basePort));
  EXPECT_EQ(report["open-kind"], "origin-refused") << report["open-message"];
  EXPECT_EQ(report["open-detail"], "Origin not allowed");
  EXPECT_NE(report["open-message"].find("allowedOrigins"), std::string::npos);
}

TEST_P(BrowserKit, NoAgentSaysWhatToDo) {
  // The agent's ports held but nothing listening: as when it is not running.
  startAgent(agent_);
  agent_.stop();
  auto report = runKit(agent_, "scenario=refused&" + ofPort(agent_.basePort));
  EXPECT_EQ(report["open-kind"], "agent-unreachable") << report["open-message"];
  EXPECT_NE(report["open-message"].find("start it"), std::string::npos);
  EXPECT_NE(report["open-message"].find("--trust-browsers"), std::string::npos);
  EXPECT_NE(report["open-message"].find(std::to_string(agent_.basePort) + ": no answer"),
            std::string::npos)
      << report["open-message"];
}

TEST_P(BrowserKit, APageThatGoesLogsOut) {
  startTokenAgent();
  auto report =
      runKit(agent_, "scenario=leave&" + ofPort(agent_.basePort) + "&pin=" + percentEncode(kPin));
  ASSERT_EQ(report["note"], "logged in") << report["unexpected-message"];
  ASSERT_EQ(report.count("left"), 1u);
  EXPECT_EQ(report["left"], "") << "the next page did not find the token free";
  expectTokenFree();
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserKit, testing::Values("chromium", "firefox"),
                         [](const auto& info) { return info.param; });

}  // namespace
