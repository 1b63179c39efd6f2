// The agent serves while a component shows a dialog, and ends on a signal meanwhile, on a
// private X display (ctest starts one for this test).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <string>

#include "tests/agent/server/agent_process.h"

namespace agent {
namespace {

using testing::AgentProcess;

constexpr char kDigestTitle[] = "Please select a file to perform digest";

TEST(AgentDialogs, AStopSignalCancelsAnOpenDialogAndTheAgentEnds) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "this suite needs an X display (tools/run-tests.sh "
                                      "starts Xvfb); DISPLAY is not set";
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  for (const int number : {SIGTERM, SIGHUP}) {
    AgentProcess agent;
    agent.display = display;
    agent.writeSettings();
    agent.start();
    ASSERT_TRUE(agent.waitUntilServing(agent.basePort));
    const std::string opened = agent.ask("InitDLL=ZovaPkcs11ATX.dll");
    ASSERT_EQ(opened.rfind("||0||", 0), 0u) << opened;
    const std::string token = opened.substr(5, opened.size() - 7);

    // An empty path opens the chooser, which nobody answers.
    auto answer = std::async(std::launch::async, [&] {
      return agent.ask("ExecMethod=HashFile&DLLToken=" + token + "&Param1=&Param2=0", 60);
    });
    ASSERT_TRUE(AgentProcess::poll(30,
                                   [&] {
                                     return !AgentProcess::run(
                                                 "xdotool search --all --onlyvisible --pid " +
                                                 std::to_string(agent.pid()) + " --name '^" +
                                                 kDigestTitle + "$'")
                                                 .empty();
                                   }))
        << "no chooser shown\n"
        << agent.standardError();
    // The loop goes on serving while the dialog is open: another page opens a session.
    const std::string other = agent.ask("InitDLL=ZovaPkcs11ATX.dll");
    EXPECT_EQ(other.rfind("||0||", 0), 0u) << other;

    agent.signal(number);
    if (number == SIGTERM) {
      EXPECT_EQ(agent.waitForExit(), 0);
      EXPECT_TRUE(agent.waitForLog("SIGTERM received, the agent ends"));
    } else {
      EXPECT_TRUE(agent.waitForLog("Listening on 127.0.0.1, port", 2)) << "restarted";
    }
    // The cancelled call is answered: HashFile's failure code, not a dropped connection.
    const std::string body = answer.get();
    EXPECT_EQ(body.rfind("||0||", 0), 0u) << body;
    EXPECT_NE(body, "||0||0||");
  }
}

}  // namespace
}  // namespace agent
