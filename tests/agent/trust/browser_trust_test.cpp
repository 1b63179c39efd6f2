// Real browsers reach the agent without a certificate error and without any flag that turns
// certificate checks off: Firefox ESR through the exceptions the agent writes at start,
// Chromium through the NSS database after --trust-browsers. Each also fails without them,
// so that a pass shows the trust and not a lenient browser.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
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

// A browser run in the background in its own process group, ended with it.
class BackgroundBrowser {
 public:
  explicit BackgroundBrowser(const std::string& command)
      : group_(std::stoi("0" + AgentProcess::run("setsid " + command +
                                                 " >/dev/null 2>&1 & "
                                                 "echo $!"))) {}
  ~BackgroundBrowser() {
    if (group_ <= 0) return;
    ::kill(-group_, SIGKILL);
    AgentProcess::poll(10, [&] { return ::kill(group_, 0) != 0; });
  }
  BackgroundBrowser(const BackgroundBrowser&) = delete;
  BackgroundBrowser& operator=(const BackgroundBrowser&) = delete;

 private:
  pid_t group_;
};

// The first log-on: the agent runs before Firefox ever made a profile, and the profile gets
// its exceptions as Firefox makes it.
TEST(BrowserTrust, FirefoxReachesTheAgentThroughTheExceptionsTheAgentWrites) {
  ASSERT_FALSE(AgentProcess::run("command -v firefox-esr").empty())
      << "firefox-esr is not installed (tools/setup.sh installs it)";
  AgentProcess agent;
  agent.writeSettings();
  const auto firefox = [&](int seconds) {
    return userEnvironment(agent) + "timeout " + std::to_string(seconds) +
           " firefox-esr --headless ";
  };
  agent.start({"--verbose"});  // the request lines reach standard error only in full
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();

  AgentProcess::run(firefox(120) + "-CreateProfile nuvarel");
  const fs::path root = agent.home() / "config/mozilla/firefox";
  fs::path profile;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().string().ends_with(".nuvarel")) profile = entry.path();
  }
  ASSERT_FALSE(profile.empty()) << "firefox made no profile under " << root;
  ASSERT_TRUE(agent.waitForLog("Firefox exceptions written = " + profile.string(), 1, 20))
      << agent.standardError();
  const std::string visit = "--profile '" + profile.string() + "' --screenshot '" +
                            (agent.home() / "shot.png").string() + "' '" + pageUrl(agent) + "'";
  const fs::path overrides = profile / "cert_override.txt";
  const std::string written = testing::readFile(overrides.string());

  // Without the exceptions Firefox stops at the certificate and sends nothing; it would then
  // wait on its error page, so it is ended once the agent saw the handshake fail.
  fs::rename(overrides, profile / "kept.txt");
  {
    const BackgroundBrowser refused(firefox(60) + visit);
    EXPECT_TRUE(agent.waitForLog("SSL accept socket : FAIL", 1, 60));
  }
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

// "Nuvarel local agent " and the first four bytes of the certificate's SHA-256.
std::string nicknameOf(const fs::path& certificate) {
  std::string fingerprint =
      AgentProcess::run("openssl x509 -inform DER -in '" + certificate.string() +
                        "' -noout -fingerprint "
                        "-sha256");
  fingerprint = fingerprint.substr(fingerprint.find('=') + 1, 11);
  std::erase(fingerprint, ':');
  return "Nuvarel local agent " + fingerprint;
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
  const std::string database = agent.home().string() + "/.pki/nssdb";
  const std::string nickname = nicknameOf(agent.agentDirectory() / "localhost-cert.der");

  EXPECT_EQ(AgentProcess::run(visit).find("||0||"), std::string::npos) << "trusted already?";

  const std::string said = AgentProcess::run(trustTool + "--trust-browsers; echo status=$?");
  EXPECT_NE(
      said.find("Trusted the agent's certificate in " + database + " as \"" + nickname + "\""),
      std::string::npos)
      << said;
  EXPECT_NE(said.find("No Firefox profile found"), std::string::npos) << said;
  EXPECT_NE(said.find("status=0"), std::string::npos) << said;
  EXPECT_NE(AgentProcess::run("certutil -L -d sql:'" + database + "'").find(nickname + "   "),
            std::string::npos);
  fs::remove_all(profile);
  EXPECT_NE(AgentProcess::run(visit).find("||0||"), std::string::npos);

  // Another agent of the user (its own certificate) trusted beside it: both entries stay, and
  // the first agent is still trusted. An entry of the oldest releases' one nickname too.
  const fs::path otherDirectory = agent.home() / "other";
  fs::create_directories(otherDirectory);
  for (const char* name : {"", "old-", "someone-"}) {
    ASSERT_EQ(std::system(("'" + std::string(std::getenv("NUVAREL_MAKECERT")) + "' '" +
                           (otherDirectory / (std::string(name) + "cert.der")).string() + "' '" +
                           (otherDirectory / (std::string(name) + "key.der")).string() + "'")
                              .c_str()),
              0);
  }
  std::ofstream(otherDirectory / "other.conf")
      << "certificateFile = " << (otherDirectory / "cert.der").string()
      << "\nprivateKeyFile = " << (otherDirectory / "key.der").string() << "\n";
  AgentProcess::run(trustTool + "--settings '" + (otherDirectory / "other.conf").string() +
                    "' --trust-browsers");
  AgentProcess::run("certutil -A -d sql:'" + database + "' -n 'Nuvarel local agent' -t P,, -i '" +
                    (otherDirectory / "old-cert.der").string() + "'");
  const std::string listed = AgentProcess::run("certutil -L -d sql:'" + database + "'");
  EXPECT_NE(listed.find(nickname + "   "), std::string::npos) << listed;
  EXPECT_NE(listed.find(nicknameOf(otherDirectory / "cert.der") + "   "), std::string::npos)
      << listed;
  fs::remove_all(profile);
  EXPECT_NE(AgentProcess::run(visit).find("||0||"), std::string::npos);

  // Trusting twice keeps one entry per certificate; untrusting removes every one of the
  // agent's, and nothing else.
  AgentProcess::run(trustTool + "--trust-browsers");
  AgentProcess::run("certutil -A -d sql:'" + database + "' -n 'Someone else' -t P,, -i '" +
                    (otherDirectory / "someone-cert.der").string() + "'");
  const std::string removed = AgentProcess::run(trustTool + "--untrust-browsers; echo status=$?");
  EXPECT_NE(removed.find("Removed 3 certificate(s) of the agent"), std::string::npos) << removed;
  EXPECT_NE(removed.find("No Firefox profile found"), std::string::npos) << removed;
  const std::string left = AgentProcess::run("certutil -L -d sql:'" + database + "'");
  EXPECT_EQ(left.find("Nuvarel"), std::string::npos) << left;
  EXPECT_NE(left.find("Someone else"), std::string::npos) << left;
  fs::remove_all(profile);
  EXPECT_EQ(AgentProcess::run(visit).find("||0||"), std::string::npos);
}

// --untrust-browsers takes out the Firefox lines of every certificate the agent gave them,
// also of one it no longer has; a profile made by hand keeps what is not the agent's.
TEST(BrowserTrust, UntrustTakesOutTheLinesOfEveryCertificateTheAgentHad) {
  AgentProcess agent;
  std::ofstream(agent.agentDirectory() / "ZovaPavonet.conf")
      << "basePort = " << agent.basePort << "\n";  // the agent's own pair
  const fs::path profile = agent.home() / ".mozilla/firefox/a.default";
  fs::create_directories(profile);
  std::ofstream(profile / "prefs.js") << "// prefs\n";
  std::ofstream(profile / "cert_override.txt")
      << "example.org:443\tOID.2.16.840.1.101.3.4.2.1\tAA:BB\tU\tAAAA\r\n";
  const std::string trustTool = userEnvironment(agent) + "'" + agent.executable() + "' ";
  const fs::path certificate = agent.home() / ".local/state/nuvarel/localhost-cert.der";

  EXPECT_NE(AgentProcess::run(trustTool + "--trust-browsers")
                .find("Made the agent's certificate " + certificate.string()),
            std::string::npos);
  const std::string first = nicknameOf(certificate);
  fs::remove(certificate);  // the next use makes another
  const std::string said = AgentProcess::run(trustTool + "--trust-browsers");
  EXPECT_NE(said.find("Added the missing Firefox exceptions to " + profile.string()),
            std::string::npos)
      << said;
  EXPECT_NE(nicknameOf(certificate), first);
  EXPECT_EQ(countOf(testing::readFile((profile / "cert_override.txt").string()), "localhost:"), 6u);
  const std::string removed = AgentProcess::run(trustTool + "--untrust-browsers");
  EXPECT_NE(removed.find("Removed 2 certificate(s) of the agent"), std::string::npos) << removed;
  EXPECT_NE(removed.find("Removed the Firefox exceptions from " + profile.string()),
            std::string::npos);
  EXPECT_EQ(testing::readFile((profile / "cert_override.txt").string()),
            "example.org:443\tOID.2.16.840.1.101.3.4.2.1\tAA:BB\tU\tAAAA\r\n");
  EXPECT_NE(AgentProcess::run(trustTool + "--untrust-browsers").find("No Firefox profile had"),
            std::string::npos);
}

}  // namespace
}  // namespace agent
