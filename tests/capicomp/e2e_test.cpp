// The whole enrolment road as a web application takes it: a page in headless Chromium makes
// a key and a request through the agent, a CA made with openssl issues the certificate, the
// page installs it, lists it, signs with it and exports it to a PFX file, which another
// user's profile imports. openssl judges the request, the signature and the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/agent/server/agent_process.h"
#include "tests/support/browser_page.h"
#include "tests/support/command.h"

namespace {

using agent::testing::AgentProcess;
using nuvarel::test_support::contentVerifiedByOpenssl;
using nuvarel::test_support::percentEncode;
using nuvarel::test_support::run;
using nuvarel::test_support::runPageInChromium;
using nuvarel::test_support::runServedPage;

constexpr char kCommonName[] = "E2E \xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e";  // E2E 王小明
constexpr char kFilter[] = "S_CN=E2E \xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e";
constexpr char kText[] = "Sign me, \xe7\xb0\xbd\xe7\xbd\xb2";
constexpr char kPfxPassword[] = "Export-4Tq9";
// SignPkcs7: the text's UTF-8 bytes, signed attributes. ExportPfxFromIE and SelectSigner:
// the personal store only, never a dialog.
constexpr int kSignFlags = 0x800 | 0x2000;
constexpr int kSelectFlags = 0x100 | 0x2;
constexpr int kExportFlags = 0x2;

// The answer's text: "||code||text||" without its frame.
std::string textOf(const std::string& answer) {
  const auto second = answer.find("||", 2);
  return second == std::string::npos ? "" : answer.substr(second + 2, answer.size() - second - 4);
}

class EnrolmentRoad : public testing::Test {
 protected:
  void SetUp() override {
    startAgent(user_);
    folder_ = user_.agentDirectory().parent_path() / "ca";
    std::filesystem::create_directories(folder_);
  }

  static void startAgent(AgentProcess& agent) {
    // A page served from a file has the origin "null"; the tests admit it.
    agent.writeSettings("originPolicy = any\n");
    agent.start({"--headless"});
    ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  }

  // Runs `calls` (a JSON array) on the session `token`, or on a new one of `library`.
  std::map<std::string, std::string> runCalls(AgentProcess& agent, const std::string& calls,
                                              const std::string& token,
                                              const std::string& library = "ZovaCapiATL.dll") {
    return runPageInChromium(
        "tests/capicomp/calls_page.html?port=" + std::to_string(agent.basePort) +
            "&token=" + token + "&init=" + library + "&calls=" + percentEncode(calls),
        agent.agentDirectory().parent_path() / ("profile-" + std::to_string(++runs_)));
  }

  // The demo CA (a root and an intermediate that signs) issues the user's certificate for
  // `request` (Base64 DER), which openssl has checked. Returns the Base64 bundle of the three.
  std::string issue(const std::string& request) {
    bool ok = false;
    const std::string source = std::getenv("NUVAREL_SOURCE_DIR");
    const std::string check = run("printf '%s' '" + request +
                                      "' | openssl base64 -d -A | openssl req -inform DER -verify"
                                      " -noout 2>&1",
                                  &ok);
    EXPECT_TRUE(ok) << "openssl req refused the request: " << check;
    const std::string bundle = run("printf '%s' '" + request + "' | '" + source +
                                       "/tools/demo-ca.sh' '" + folder_.string() + "'",
                                   &ok);
    EXPECT_TRUE(ok) << "the demo CA refused the request";
    return bundle.substr(0, bundle.find('\n'));
  }

  AgentProcess user_;
  std::filesystem::path folder_;
  int runs_ = 0;
};

TEST_F(EnrolmentRoad, EnrolsSignsExportsAndAnotherProfileImports) {
  // A key and a request.
  auto answers = runCalls(user_,
                          "[[\"SetProviderName\", \"Microsoft Enhanced Cryptographic Provider "
                          "v1.0\"], [\"CreatePKCS10\", \"" +
                              std::string(kCommonName) + "\", 2048, 1]]",
                          "");
  ASSERT_EQ(answers["InitDLL"].substr(0, 5), "||0||") << answers["InitDLL"];
  const std::string token = textOf(answers["InitDLL"]);
  EXPECT_EQ(answers["SetProviderName"], "||0||0||");
  const std::string request = textOf(answers["CreatePKCS10"]);
  ASSERT_GT(request.size(), 500u) << answers["CreatePKCS10"];

  // The CA issues it; the same session installs the bundle, finds the certificate, signs
  // with its key and exports both.
  const std::string bundle = issue(request);
  const auto exportFolder = user_.agentDirectory().parent_path() / "exported";
  answers =
      runCalls(user_,
               "[[\"AcceptPKCS7\", \"" + bundle +
                   "\"], [\"GetIECertCount\"], [\"GetIECertSubject\", 1],"
                   " [\"SelectSigner\", \"" +
                   kFilter + "\", " + std::to_string(kSelectFlags) +
                   ", 0],"
                   " [\"GetCertSubject\"], [\"SignPkcs7\", \"" +
                   kText + "\", " + std::to_string(kSignFlags) + "], [\"ExportPfxFromIE\", \"" +
                   kFilter + "\", \"" + exportFolder.string() + "\", \"" + kPfxPassword + "\", " +
                   std::to_string(kExportFlags) +
                   ", 0],"
                   " [\"GetExportedPfxFileName\"], [\"GetErrorMsg\"]]",
               token);
  EXPECT_EQ(answers["AcceptPKCS7"], "||0||0||") << answers["GetErrorMsg"];
  EXPECT_EQ(answers["GetIECertCount"], "||0||1||");
  EXPECT_EQ(textOf(answers["GetIECertSubject"]), std::string("CN=") + kCommonName);
  EXPECT_EQ(answers["SelectSigner"], "||0||0||") << answers["GetErrorMsg"];
  EXPECT_EQ(textOf(answers["GetCertSubject"]), std::string("CN=") + kCommonName);
  const std::string signature = textOf(answers["SignPkcs7"]);
  ASSERT_GT(signature.size(), 100u) << answers["SignPkcs7"] << answers["GetErrorMsg"];
  EXPECT_EQ(contentVerifiedByOpenssl(folder_, signature),
            run("printf '%s' '" + std::string(kText) + "' | openssl base64 -A"));
  EXPECT_EQ(answers["ExportPfxFromIE"], "||0||0||") << answers["GetErrorMsg"];
  const std::string pfxName = textOf(answers["GetExportedPfxFileName"]);
  ASSERT_EQ(pfxName, std::string(kCommonName) + ".pfx");
  const auto pfx = exportFolder / pfxName;
  bool ok = false;
  const std::string listed = run("openssl pkcs12 -in '" + pfx.string() +
                                     "' -passin pass:" + kPfxPassword + " -nodes 2>/dev/null",
                                 &ok);
  EXPECT_TRUE(ok) << "openssl pkcs12 refused the exported file";
  EXPECT_NE(listed.find("PRIVATE KEY"), std::string::npos);

  // Another user's profile imports the file and lists the certificate.
  AgentProcess other;
  startAgent(other);
  answers = runCalls(other,
                     "[[\"GetIECertCount\"], [\"ImportPfxToIE\", \"" + exportFolder.string() +
                         "\", \"" + pfxName + "\", \"" + kPfxPassword +
                         "\", 1, 0], [\"GetIECertCount\"], [\"GetIECertSubject\", 1],"
                         " [\"GetImportedPfxFileName\"]]",
                     "");
  // The listing is a snapshot: empty before the import, one certificate after it.
  EXPECT_EQ(answers["GetIECertCount"], "||0||0||||0||1||");
  EXPECT_EQ(answers["ImportPfxToIE"], "||0||0||");
  EXPECT_EQ(textOf(answers["GetIECertSubject"]), std::string("CN=") + kCommonName);
  EXPECT_EQ(textOf(answers["GetImportedPfxFileName"]), pfxName);
}

// The second build answers in its own language, in a session of its own.
TEST_F(EnrolmentRoad, SecondBuildAnswersInTraditionalChinese) {
  const auto answers =
      runCalls(user_, "[[\"AcceptPKCS7\", \"\"], [\"GetErrorMsg\"]]", "", "QrbVurmoATL.dll");
  EXPECT_EQ(answers.at("AcceptPKCS7"), "||0||5005||");
  EXPECT_EQ(textOf(answers.at("GetErrorMsg")),
            "\xe9\x8c\xaf\xe8\xaa\xa4\xe7\x9a\x84\xe5\x8f\x83"
            "\xe6\x95\xb8(5005)");
}

// The certificate tab of the demo page, used as a person would: a request in one visit, the
// issued bundle pasted in the next, then the list, a signature and a PFX file.
TEST_F(EnrolmentRoad, DemoPageEnrolsSignsAndExports) {
  const auto profile = user_.agentDirectory().parent_path() / "demo-profile";
  const std::string page =
      "tests/capicomp/demo_driver.html?port=" + std::to_string(user_.basePort) +
      "&cn=" + percentEncode(kCommonName);
  auto shown =
      runPageInChromium(page + "&phase=request", profile, "--allow-file-access-from-files");
  ASSERT_GT(shown["request"].size(), 500u) << shown["call"];

  const auto exportFolder = user_.agentDirectory().parent_path() / "demo-exported";
  shown = runPageInChromium(
      page + "&phase=install&bundle=" + percentEncode(issue(shown["request"])) +
          "&text=" + percentEncode(kText) + "&folder=" + percentEncode(exportFolder.string()) +
          "&password=" + kPfxPassword,
      profile, "--allow-file-access-from-files");
  EXPECT_EQ(shown["listed"].substr(0, 4 + std::string(kCommonName).size() + 3),
            std::string("1 | CN=") + kCommonName)
      << shown["call"];
  EXPECT_EQ(shown["signer"], std::string("signed by CN=") + kCommonName) << shown["call"];
  EXPECT_EQ(contentVerifiedByOpenssl(folder_, shown["signature"]),
            run("printf '%s' '" + std::string(kText) + "' | openssl base64 -A"));
  EXPECT_EQ(shown["exported"], std::string(kCommonName) + ".pfx");
  EXPECT_TRUE(std::filesystem::is_regular_file(exportFolder / shown["exported"]));
  EXPECT_EQ(shown["call"].find(kPfxPassword), std::string::npos) << "the page shows the password";
}

// The same tab in Firefox ESR, served over HTTP, with a profile that gets the agent's
// certificate exception from the agent's start-up.
TEST_F(EnrolmentRoad, DemoPageEnrolsAndSignsInFirefox) {
  user_.stop();
  const auto profile = user_.home() / ".mozilla" / "firefox" / "demo.default";
  nuvarel::test_support::makeFirefoxProfile(profile);
  startAgent(user_);
  const std::string page =
      "tests/capicomp/demo_driver.html?port=" + std::to_string(user_.basePort) +
      "&cn=" + percentEncode(kCommonName);
  auto shown = runServedPage(page + "&phase=request", "firefox", profile);
  ASSERT_GT(shown["request"].size(), 500u) << shown["status"] << shown["call"];
  shown = runServedPage(page + "&phase=install&bundle=" + percentEncode(issue(shown["request"])) +
                            "&text=" + percentEncode(kText) +
                            "&folder=" + percentEncode((folder_ / "exported").string()) +
                            "&password=" + kPfxPassword,
                        "firefox", profile);
  EXPECT_EQ(shown["signer"], std::string("signed by CN=") + kCommonName) << shown["call"];
  EXPECT_EQ(contentVerifiedByOpenssl(folder_, shown["signature"]),
            run("printf '%s' '" + std::string(kText) + "' | openssl base64 -A"));
  EXPECT_EQ(shown["exported"], std::string(kCommonName) + ".pfx") << shown["status"];
}

}  // namespace
