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

TEST(ChromiumPage, FetchesASessionAndAnAnswerFromTheAgent) {
  const std::string chromium = findChromium();
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed (tools/setup.sh installs it)";

  AgentProcess agent;
  // The settings must be on disk before the agent starts.
  agent.writeSettings();
  agent.start({"--verbose"});
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();

  // A profile beside the agent's own directory, used as HOME too, keeps the browser off the user's
  // real one.
  const std::filesystem::path profile = agent.agentDirectory().parent_path() / "profile";
  std::filesystem::create_directories(profile);
  const std::string page =
      std::string("file://") + std::getenv("NUVAREL_SOURCE_DIR") +
      "/tests/agent/server/bridge_page.html?port=" + std::to_string(agent.basePort);
  // The sandbox cannot run as root; the test certificate is self-signed.
  const std::string command =
      "HOME='" + profile.string() + "' timeout 120 '" + chromium +
      "' --headless --disable-gpu --no-first-run --disable-background-networking"
      " --disable-component-update --disable-sync --disable-quic"
      " --user-data-dir='" +
      profile.string() + "'" + (geteuid() == 0 ? " --no-sandbox" : "") +
      " --ignore-certificate-errors --virtual-time-budget=20000 --dump-dom '" + page + "'";
  // Blocks until Chromium has printed the page's final DOM; timeout ends a hung browser after 120
  // seconds, and the checks below then fail on what was printed.
  const std::string dom = AgentProcess::run(command);

  EXPECT_NE(dom.find("InitDLL ||0||"), std::string::npos) << dom;
  // The three escaped bytes are one character in UTF-8 (U+4E2D), so this also shows that non-ASCII
  // text reaches the page intact.
  EXPECT_NE(dom.find("ExecMethod ||0||fixture \xE4\xB8\xAD 1.0||"), std::string::npos) << dom;
  EXPECT_TRUE(agent.waitForLog("SSL_read() Data = GET /?ExecMethod=***&DLLToken=***"));
}

}  // namespace
}  // namespace agent
