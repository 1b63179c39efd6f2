// The agent's own certificate and key, as a user meets them: made at the first start in the
// state folder, made anew when deleted or damaged (at a restart too) instead of ending the
// agent, moved from where earlier releases kept them, and Firefox profiles made while the
// agent runs getting their exceptions. The served certificate is read with openssl s_client.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/agent/server/agent_process.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using testing::AgentProcess;

constexpr char kNewCertificate[] = "New agent certificate = ";
constexpr char kTrustAgain[] = "need the agent's --trust-browsers again";

// The agent with no certificate of its settings' own.
void writeOwnIdentitySettings(const AgentProcess& agent) {
  std::ofstream(agent.agentDirectory() / "ZovaPavonet.conf")
      << "basePort = " << agent.basePort << "\n";
}

fs::path identityFolder(const AgentProcess& agent) { return agent.home() / ".local/state/nuvarel"; }

std::string fingerprintOfFile(const fs::path& der) {
  return AgentProcess::run("openssl x509 -inform DER -in '" + der.string() +
                           "' -noout -fingerprint -sha256");
}
std::string servedFingerprint(std::uint16_t port) {
  return AgentProcess::run("openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                           " </dev/null | openssl x509 -noout -fingerprint -sha256");
}

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A Firefox profile as -CreateProfile leaves it in the XDG folder: listed in profiles.ini.
fs::path makeProfile(const AgentProcess& agent, const std::string& name) {
  const fs::path root = agent.home() / "config/mozilla/firefox";
  fs::create_directories(root / name);
  std::ofstream(root / name / "times.json") << "{}";
  std::ofstream(root / "profiles.ini", std::ios::app)
      << "[Profile" << name.size() << "]\nName=" << name << "\nIsRelative=1\nPath=" << name << "\n";
  return root / name;
}

TEST(AgentIdentity, MadeAtTheFirstStartAndAgainWhenDeletedOrDamaged) {
  AgentProcess agent;
  writeOwnIdentitySettings(agent);
  const fs::path profile = makeProfile(agent, "first.default");
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  const fs::path certificate = identityFolder(agent) / "localhost-cert.der";
  const fs::path key = identityFolder(agent) / "localhost-key.der";
  ASSERT_TRUE(agent.waitForLog(kNewCertificate + certificate.string()));
  EXPECT_TRUE(
      agent.waitForLog("trust the new certificate once the agent ran with "
                       "--trust-browsers"));
  EXPECT_EQ(modeOf(identityFolder(agent)), 0700u);
  EXPECT_EQ(modeOf(key), 0600u);
  const std::string first = fingerprintOfFile(certificate);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(servedFingerprint(agent.basePort), first);
  const std::string firstHex = first.substr(first.find('=') + 1, 95);
  EXPECT_NE(testing::readFile((profile / "cert_override.txt").string()).find(firstHex),
            std::string::npos);

  // The whole store folder and the state folder deleted: the agent serves on with what it
  // holds, and a restart makes a new pair and gives Firefox its lines.
  fs::remove_all(agent.home() / ".local");
  agent.signal(SIGHUP);
  ASSERT_TRUE(agent.waitForLog(kNewCertificate + certificate.string(), 2));
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  const std::string second = fingerprintOfFile(certificate);
  EXPECT_NE(second, first);
  EXPECT_EQ(servedFingerprint(agent.basePort), second);
  const std::string secondHex = second.substr(second.find('=') + 1, 95);
  EXPECT_NE(testing::readFile((profile / "cert_override.txt").string()).find(secondHex),
            std::string::npos);

  // A damaged key: made anew, said so on standard error, and the lines of the certificate it
  // replaces leave the profiles.
  std::ofstream(key, std::ios::trunc) << "not a key";
  agent.signal(SIGHUP);
  ASSERT_TRUE(agent.waitForLog(kTrustAgain)) << agent.standardError();
  EXPECT_TRUE(agent.waitForLog(
      "ERROR - Agent certificate made anew, the former one was unusable = the certificate and "
      "key are damaged or do not belong together"));
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  const std::string third = fingerprintOfFile(certificate);
  EXPECT_NE(third, second);
  EXPECT_EQ(servedFingerprint(agent.basePort), third);
  const std::string overrides = testing::readFile((profile / "cert_override.txt").string());
  EXPECT_EQ(overrides.find(secondHex), std::string::npos) << overrides;
  EXPECT_NE(overrides.find(third.substr(third.find('=') + 1, 95)), std::string::npos);
}

// Also where the settings kept through an upgrade still name the former pair.
TEST(AgentIdentity, APairFromTheFormerFolderMovesAndKeepsBeingServed) {
  AgentProcess agent;
  std::ofstream(agent.agentDirectory() / "ZovaPavonet.conf")
      << "certificateFile = ~/.local/share/nuvarel/localhost-cert.der\n"
         "privateKeyFile = ~/.local/share/nuvarel/localhost-key.der\n"
         "basePort = "
      << agent.basePort << "\n";
  const fs::path former = agent.home() / ".local/share/nuvarel";
  fs::create_directories(former);
  ASSERT_EQ(std::system(("'" + std::string(std::getenv("NUVAREL_MAKECERT")) + "' '" +
                         (former / "localhost-cert.der").string() + "' '" +
                         (former / "localhost-key.der").string() + "'")
                            .c_str()),
            0);
  const std::string kept = fingerprintOfFile(former / "localhost-cert.der");
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  EXPECT_TRUE(agent.waitForLog("Agent certificate moved from " + former.string()));
  EXPECT_EQ(servedFingerprint(agent.basePort), kept);
  EXPECT_EQ(fingerprintOfFile(identityFolder(agent) / "localhost-cert.der"), kept);
  EXPECT_FALSE(fs::exists(former / "localhost-key.der"));
  EXPECT_FALSE(fs::exists(former / "localhost-cert.der"));
  EXPECT_EQ(agent.standardError().find("New agent certificate"), std::string::npos);

  // Gone from there too: made anew, not a dead agent.
  fs::remove_all(agent.home() / ".local");
  agent.signal(SIGHUP);
  EXPECT_TRUE(agent.waitForLog("New agent certificate"));
  EXPECT_TRUE(agent.waitUntilServing(agent.basePort));
  EXPECT_NE(servedFingerprint(agent.basePort), kept);
}

// The first log-on: the agent starts before Firefox ever made its folder.
TEST(AgentIdentity, AProfileMadeWhileTheAgentRunsGetsItsExceptions) {
  AgentProcess agent;
  agent.writeSettings();
  agent.start({"--verbose"});  // the lines of files written after start-up are information
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  const fs::path profile = makeProfile(agent, "late.default-esr");
  const fs::path root = profile.parent_path();
  fs::create_directories(root / ".hidden");
  std::ofstream(root / ".hidden/prefs.js") << "// not a profile\n";
  ASSERT_TRUE(agent.waitForLog("Firefox exceptions written = " + profile.string(), 1, 20))
      << agent.standardError();
  EXPECT_NE(testing::readFile((profile / "cert_override.txt").string()).find("localhost:"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root / ".hidden/cert_override.txt"));

  // And one more beside it, now that the folder exists.
  const fs::path second = makeProfile(agent, "second");
  EXPECT_TRUE(agent.waitForLog("Firefox exceptions written = " + second.string()));
}

}  // namespace
}  // namespace agent
