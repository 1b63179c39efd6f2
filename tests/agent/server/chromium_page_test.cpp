// A page in headless Chromium calls the running agent with fetch(), as a web application does.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/agent/server/agent_process.h"

namespace agent {
namespace {

using testing::AgentProcess;

// The fixed path wins when it is executable. Otherwise the shell looks both names up on PATH, the
// second only when the first is not found.
std::string findChromium() {
  if (access("/usr/bin/chromium", X_OK) == 0) return "/usr/bin/chromium";
  const std::string found = AgentProcess::run("command -v chromium || command -v chromium-browser");
  // Drops the newline that ends the path. With no output this stays empty, which the test's first
  // assertion reports.
  return found.substr(0, found.find('\n'));
}

// The DOM of the test page `page` in headless Chromium, once its scripts are done, with the
// agent's port in its query.
std::string domOf(const AgentProcess& agent, const std::string& page) {
  const std::string chromium = findChromium();
  EXPECT_FALSE(chromium.empty()) << "chromium is not installed (tools/setup.sh installs it)";
  const std::filesystem::path profile = agent.agentDirectory().parent_path() / "profile";
  std::filesystem::create_directories(profile);
  const std::string url = std::string("file://") + std::getenv("NUVAREL_SOURCE_DIR") +
                          "/tests/agent/server/" + page + "?port=" + std::to_string(agent.basePort);
  // The sandbox cannot run as root; the test certificate is self-signed.
  const std::string command =
      "HOME='" + profile.string() + "' timeout 120 '" + chromium +
      "' --headless --disable-gpu --no-first-run --disable-background-networking"
      " --disable-component-update --disable-sync --disable-quic"
      " --user-data-dir='" +
      profile.string() + "'" + (geteuid() == 0 ? " --no-sandbox" : "") +
      " --ignore-certificate-errors --virtual-time-budget=20000 --dump-dom '" + url + "'";
  return AgentProcess::run(command);
}

TEST(ChromiumPage, FetchesASessionAndAnAnswerFromTheAgent) {
  AgentProcess agent;
  agent.writeSettings();
  agent.start({"--verbose"});
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();

  const std::string dom = domOf(agent, "bridge_page.html");
  EXPECT_NE(dom.find("InitDLL ||0||"), std::string::npos) << dom;
  EXPECT_NE(dom.find("ExecMethod ||0||fixture \xE4\xB8\xAD 1.0||"), std::string::npos) << dom;
  EXPECT_TRUE(agent.waitForLog("SSL_read() Data = GET /?ExecMethod=***&DLLToken=***"));
}

// An image is sent without an Origin, as a local program's request is, but with the
// browser's fetch-metadata headers: it opens nothing, even where every page may.
TEST(ChromiumPage, AnImageOpensNoSessionWhereAFetchOfThePageDoes) {
  AgentProcess agent;
  agent.writeSettings("originPolicy = any\n");
  agent.start({"--verbose"});
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();

  const std::string dom = domOf(agent, "image_page.html");
  EXPECT_NE(dom.find("image done\nfetch ||0||"), std::string::npos) << dom;
  EXPECT_TRUE(agent.waitForLog("ERROR - Origin not allowed = (page without Origin)"));
  EXPECT_TRUE(agent.waitForLog("Sec-Fetch-Mode: no-cors"));
  EXPECT_EQ(agent.copiesLeft(), 1u) << "only the fetch opened a session";
}

}  // namespace
}  // namespace agent
