// Real browsers reach the agent without a certificate error and without any flag that turns
// certificate checks off: Firefox ESR through the exceptions the agent writes at start,
// Chromium through the NSS database after --trust-browsers. Each also fails without them,
// so that a pass shows the trust and not a lenient browser.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "tests/agent/server/agent_process.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using testing::AgentProcess;

constexpr char kRequestLogged[] = "SSL_read() Data = GET /?InitDLL=***";

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A shell prefix giving a browser the agent's HOME and XDG folders.
std::string userEnvironment(const AgentProcess& agent) {
  const std::string home = agent.home().string();
  return "HOME='" + home + "' XDG_CONFIG_HOME='" + home + "/config' XDG_CACHE_HOME='" + home +
         "/cache' DISPLAY= WAYLAND_DISPLAY= ";
}

std::string pageUrl(const AgentProcess& agent) {
  return "https://localhost:" + std::to_string(agent.basePort) +
         "/?InitDLL=NuvarelFixtureComponent.dll";
}

TEST(BrowserTrust, FirefoxReachesTheAgentThroughTheExceptionsWrittenAtStart) {
  ASSERT_FALSE(AgentProcess::run("command -v firefox-esr").empty())
      << "firefox-esr is not installed (tools/setup.sh installs it)";
  AgentProcess agent;
  agent.writeSettings();
  const auto firefox = [&](int seconds) {
    return userEnvironment(agent) + "timeout " + std::to_string(seconds) +
           " firefox-esr --headless ";
  };
  AgentProcess::run(firefox(120) + "-CreateProfile nuvarel");
  const fs::path root = agent.home() / "config/mozilla/firefox";
  fs::path profile;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().string().ends_with(".nuvarel")) profile = entry.path();
  }
  ASSERT_FALSE(profile.empty()) << "firefox made no profile under " << root;
  const std::string visit = "--profile '" + profile.string() + "' --screenshot '" +
                            (agent.home() / "shot.png").string() + "' '" + pageUrl(agent) + "'";

  agent.start({"--verbose"});  // the request lines reach standard error only in full
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  ASSERT_TRUE(agent.waitForLog("Firefox exceptions written = " + profile.string()))
      << agent.standardError();
  const fs::path overrides = profile / "cert_override.txt";
  const std::string written = testing::readFile(overrides.string());

  // Without the exceptions Firefox stops at the certificate and sends nothing (it then waits
  // on its error page until the time-out ends it).
  fs::rename(overrides, profile / "kept.txt");
  AgentProcess::run(firefox(30) + visit);
  EXPECT_TRUE(agent.waitForLog("SSL accept socket : FAIL"));
  EXPECT_EQ(countOf(agent.standardError(), kRequestLogged), 0u);

  fs::rename(profile / "kept.txt", overrides);
  AgentProcess::run(firefox(120) + visit);
  EXPECT_TRUE(agent.waitForLog(kRequestLogged)) << agent.standardError();

  // A restart finds the file complete (as Firefox left it) and leaves it alone.
  const std::string afterFirefox = testing::readFile(overrides.string());
  agent.signal(SIGHUP);
  ASSERT_TRUE(agent.waitForLog("Listening on 127.0.0.1, port", 2)) << agent.standardError();
  EXPECT_EQ(testing::readFile(overrides.string()), afterFirefox);
  EXPECT_NE(written.find("localhost:" + std::to_string(agent.basePort) + "\t"), std::string::npos);
}

TEST(BrowserTrust, ChromiumReachesTheAgentOnceTheUserTrustedIt) {
  ASSERT_FALSE(AgentProcess::run("command -v certutil").empty())
      << "certutil is not installed (tools/setup.sh installs libnss3-tools)";
  AgentProcess agent;
  agent.writeSettings();
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  const fs::path profile = agent.home() / "chromium";
  const std::string visit =
      userEnvironment(agent) +
      "timeout 120 chromium --headless --disable-gpu --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync" +
      (geteuid() == 0 ? std::string(" --no-sandbox") : std::string()) + " --user-data-dir='" +
      profile.string() + "' --dump-dom '" + pageUrl(agent) + "'";
  const std::string trustTool = userEnvironment(agent) + "'" + agent.executable() + "' ";

  EXPECT_EQ(AgentProcess::run(visit).find("||0||"), std::string::npos) << "trusted already?";

  const std::string said = AgentProcess::run(trustTool + "--trust-browsers; echo status=$?");
  EXPECT_NE(said.find("Trusted the agent's certificate in " + agent.home().string() +
                      "/.pki/nssdb as \"Nuvarel local agent\""),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("status=0"), std::string::npos) << said;
  EXPECT_NE(AgentProcess::run("certutil -L -d sql:'" + agent.home().string() + "/.pki/nssdb'")
                .find("Nuvarel local agent                                          P,,"),
            std::string::npos);
  fs::remove_all(profile);
  EXPECT_NE(AgentProcess::run(visit).find("||0||"), std::string::npos);

  // Trusting twice keeps one certificate; untrusting removes it.
  AgentProcess::run(trustTool + "--trust-browsers");
  const std::string removed = AgentProcess::run(trustTool + "--untrust-browsers; echo status=$?");
  EXPECT_NE(removed.find("Removed 1 certificate(s) named \"Nuvarel local agent\""),
            std::string::npos)
      << removed;
  fs::remove_all(profile);
  EXPECT_EQ(AgentProcess::run(visit).find("||0||"), std::string::npos);
}

}  // namespace
}  // namespace agent
