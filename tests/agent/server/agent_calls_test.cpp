// Component calls run on their sessions' threads, through the running agent: a call that waits
// in its library holds up neither other sessions nor other connections, a second call to its
// session is answered busy, a stop or restart ends the agent within its bound although a call
// never returns, and a token that an idle session holds is freed for another session.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "tests/agent/server/agent_process.h"
#include "tests/support/soft_token.h"

namespace agent {
namespace {

using testing::AgentProcess;

constexpr char kFixture[] = "NuvarelFixtureComponent.dll";
constexpr char kFixtureVersion[] = "||0||fixture \xE4\xB8\xAD 1.0||";
constexpr char kBusy[] = "||-1||Component busy, try again later||";

// A FIFO in the agent's folder: the fixture's "wait:" key reads it, and waits in its library
// until the test writes the other end.
std::string makeFifo(const AgentProcess& agent) {
  const std::string path = (agent.agentDirectory().parent_path() / "held.fifo").string();
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

std::future<std::string> askInBackground(const AgentProcess& agent, const std::string& query) {
  return std::async(std::launch::async, [&agent, query] { return agent.ask(query, 60); });
}

// Logged as the call is handed to its session's thread (the agent runs with --verbose): the
// session is busy from then on. Opening the FIFO then waits for a writer.
bool inCall(const AgentProcess& agent) {
  return agent.waitForLog("execute Function = RegReadHKCU");
}

TEST(AgentCalls, AWaitingCallHoldsUpOnlyItsOwnSession) {
  AgentProcess agent;
  agent.writeSettings();
  agent.start({"--verbose"});
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  const std::string held = AgentProcess::tokenOf(agent.ask(std::string("InitDLL=") + kFixture));
  const std::string other = AgentProcess::tokenOf(agent.ask(std::string("InitDLL=") + kFixture));
  const std::string fifo = makeFifo(agent);

  auto waiting =
      askInBackground(agent, "ExecMethod=RegReadHKCU&DLLToken=" + held + "&Param1=wait:" + fifo);
  ASSERT_TRUE(inCall(agent));
  EXPECT_EQ(agent.ask("ExecMethod=GetDllVersion&DLLToken=" + other), kFixtureVersion);
  EXPECT_EQ(agent.ask("ExecMethod=GetDllVersion&DLLToken=" + held), kBusy);
  EXPECT_EQ(agent.ask(std::string("InitDLL=") + kFixture).rfind("||0||", 0), 0u);
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  std::ofstream(fifo) << "let go";
  EXPECT_EQ(waiting.get(), "||0||let go||");
  EXPECT_EQ(agent.ask("ExecMethod=GetDllVersion&DLLToken=" + held), kFixtureVersion);
}

// The call never returns: the agent answers what it can, waits its bound and ends anyway,
// leaving no copy behind; a restart serves again.
TEST(AgentCalls, AStopOrRestartEndsWithinItsBoundWhileACallNeverReturns) {
  for (const int number : {SIGTERM, SIGHUP}) {
    AgentProcess agent;
    agent.writeSettings();
    agent.start({"--verbose"});
    ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
    const std::string held = AgentProcess::tokenOf(agent.ask(std::string("InitDLL=") + kFixture));
    const std::string fifo = makeFifo(agent);
    auto waiting =
        askInBackground(agent, "ExecMethod=RegReadHKCU&DLLToken=" + held + "&Param1=wait:" + fifo);
    ASSERT_TRUE(inCall(agent));

    const auto signalled = std::chrono::steady_clock::now();
    agent.signal(number);
    if (number == SIGTERM) {
      EXPECT_EQ(agent.waitForExit(15), 0);
    } else {
      ASSERT_TRUE(agent.waitForLog("Listening on 127.0.0.1, port", 2, 15)) << agent.standardError();
    }
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_GE(took, std::chrono::seconds(4)) << "the call got its time";
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(agent.waitForLog("A component call did not end in time"));
    EXPECT_EQ(agent.copiesLeft(), 0u);
    // The connection goes with the old instance, without an answer.
    EXPECT_EQ(waiting.get(), "");
    if (number == SIGHUP) {
      const std::string token =
          AgentProcess::tokenOf(agent.ask(std::string("InitDLL=") + kFixture));
      EXPECT_EQ(agent.ask("ExecMethod=GetDllVersion&DLLToken=" + token), kFixtureVersion);
    }
  }
}

// A library whose unload never ends (evicted here to make room) holds up neither the calls of
// sessions already open, a certificate component's included, nor the agent's end.
TEST(AgentCalls, AnUnloadThatNeverEndsHoldsUpNeitherOtherSessionsNorTheExit) {
  AgentProcess agent;
  agent.writeSettings("maxSessions = 2\n");
  agent.start({"--verbose"});
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  const std::string slow = AgentProcess::tokenOf(agent.ask(std::string("InitDLL=") + kFixture));
  const std::string capi = AgentProcess::tokenOf(agent.ask("InitDLL=ZovaCapiATL.dll"));
  const std::string fifo = makeFifo(agent);
  ASSERT_EQ(
      agent.ask("ExecMethod=SetDefaultPfxFileName&DLLToken=" + slow + "&Param1=unload:" + fifo)
          .rfind("||0||", 0),
      0u);
  EXPECT_EQ(agent.ask("ExecMethod=GetDllVersion&DLLToken=" + capi).rfind("||0||", 0), 0u);
  // The newcomer's own load waits behind the unload in the dynamic loader, on its thread.
  auto newcomer = askInBackground(agent, std::string("InitDLL=") + kFixture);
  ASSERT_TRUE(agent.waitForLog("Pavonet(" + slow + ") ended to make room for a session"));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(agent.ask("ExecMethod=GetDllVersion&DLLToken=" + capi).rfind("||0||", 0), 0u) << i;
  }

  const auto signalled = std::chrono::steady_clock::now();
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.waitForExit(15), 0);
  // The agent's own bound is 5 s for everything under way and a quarter of a second for the
  // answers already made; the rest is the exit itself on a loaded machine.
  constexpr auto kExitBound = std::chrono::seconds(7);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, kExitBound);
  EXPECT_TRUE(agent.waitForLog("A component call did not end in time"));
  EXPECT_EQ(agent.copiesLeft(), 0u);
  newcomer.get();
}

class TokenRelease : public ::testing::Test {
 protected:
  void start(const std::string& settings) {
    agent_.writeSettings(settings);
    agent_.start();
    ASSERT_TRUE(agent_.waitUntilServing(agent_.basePort)) << agent_.standardError();
  }
  std::string open() { return AgentProcess::tokenOf(agent_.ask("InitDLL=ZovaPkcs11ATX.dll")); }
  std::string call(const std::string& token, const std::string& function,
                   const std::string& params = {}) {
    return agent_.ask("ExecMethod=" + function + "&DLLToken=" + token + params);
  }
  // SetTokenType for a card, then GetCardStatus.
  std::string takeToken(const std::string& token) {
    EXPECT_EQ(call(token, "SetTokenType", "&Param1=2"), "||0||0||");
    return call(token, "GetCardStatus");
  }

  AgentProcess agent_;
  nuvarel::test_support::SoftToken token_{{.linkModules = agent_.agentDirectory().string()}};
};

TEST_F(TokenRelease, WithTheShippedDefaultARecentHolderKeepsItsToken) {
  start("");
  const std::string holder = open();
  const std::string newcomer = open();
  ASSERT_EQ(takeToken(holder), "||0||0||");
  EXPECT_EQ(takeToken(newcomer), "||0||1||");
  EXPECT_EQ(call(newcomer, "GetErrorCode"), "||0||36866||");
  EXPECT_EQ(call(holder, "Login", "&Param1=1234"), "||0||0||");
  EXPECT_EQ(agent_.standardError().find("logged out to free its token"), std::string::npos);
}

// Pages get the token component's fixed texts; what is behind them goes to the agent's log.
TEST_F(TokenRelease, PagesGetTheFixedTextsAndTheLogTheDetail) {
  agent_.writeSettings("");
  agent_.start({"--verbose"});
  ASSERT_TRUE(agent_.waitUntilServing(agent_.basePort)) << agent_.standardError();
  const std::string holder = open();
  const std::string newcomer = open();
  ASSERT_EQ(takeToken(holder), "||0||0||");
  EXPECT_EQ(call(holder, "Login", "&Param1=0000"), "||0||36897||");
  EXPECT_EQ(call(holder, "GetErrorMsg"), "||0||PINCode Error!!(36897)||");
  EXPECT_TRUE(agent_.waitForLog("the token says PIN: wrong since last login"))
      << agent_.standardError();
  EXPECT_EQ(takeToken(newcomer), "||0||1||");
  EXPECT_EQ(call(newcomer, "GetErrorMsg"), "||0||create PKCS11_CTX_load Error!!(36866)||");
  EXPECT_EQ(call(holder, "Logout"), "||0||0||");
}

TEST_F(TokenRelease, AnIdleHolderIsLoggedOutForTheNewcomer) {
  constexpr auto kIdle = std::chrono::seconds(2);
  start("tokenIdleSeconds = 2\n");
  const std::string holder = open();
  const std::string newcomer = open();
  const std::string loggedOut = open();
  ASSERT_EQ(takeToken(holder), "||0||0||");
  // The holder's last call ends before its answer comes, and its idle time starts then.
  const auto loginSent = std::chrono::steady_clock::now();
  ASSERT_EQ(call(holder, "Login", "&Param1=1234"), "||0||0||");
  const auto loginAnswered = std::chrono::steady_clock::now();
  const std::string early = takeToken(newcomer);
  // Only an answer that came within the idle time of the login is sure to have been refused
  // (a loaded machine may take longer than that for the two calls).
  if (std::chrono::steady_clock::now() - loginSent < kIdle) {
    EXPECT_EQ(early, "||0||1||") << "the holder is not idle yet";
  }

  std::this_thread::sleep_until(loginAnswered + kIdle + std::chrono::milliseconds(200));
  EXPECT_EQ(takeToken(newcomer), "||0||0||");
  EXPECT_TRUE(agent_.waitForLog("Pavonet(" + holder +
                                ") made no call for 2 s: logged out to free its token for "
                                "Pavonet(" +
                                newcomer + ")"));
  EXPECT_EQ(call(newcomer, "Login", "&Param1=1234"), "||0||0||");

  // The released session answers as one that logged out itself.
  EXPECT_EQ(call(newcomer, "Logout"), "||0||0||");
  ASSERT_EQ(takeToken(loggedOut), "||0||0||");
  ASSERT_EQ(call(loggedOut, "Login", "&Param1=1234"), "||0||0||");
  ASSERT_EQ(call(loggedOut, "Logout"), "||0||0||");
  for (const char* function : {"Login", "GetErrorCode", "SelectCert"}) {
    const std::string params = std::string(function) == "Login" ? "&Param1=1234" : "&Param1=0";
    EXPECT_EQ(call(holder, function, params), call(loggedOut, function, params)) << function;
  }
}

// A card's module that hangs, in its module host, through the real agent: the other sessions
// answer meanwhile, the call answers when its deadline passes, and the agent leaves no host
// behind, whether it ends on SIGTERM or is killed.
class HungModule : public ::testing::Test {
 protected:
  void SetUp() override { setenv("FAULT_P11_FAULT", "C_Login:hang", 1); }
  void TearDown() override { unsetenv("FAULT_P11_FAULT"); }

  void start(const std::string& settings) {
    agent_.writeSettings(std::string("pkcs11Modules = ") + NUVAREL_FAULT_MODULE + "\n" + settings);
    agent_.start({"--verbose"});
    ASSERT_TRUE(agent_.waitUntilServing(agent_.basePort)) << agent_.standardError();
  }
  std::string call(const std::string& token, const std::string& function,
                   const std::string& params = {}) {
    return agent_.ask("ExecMethod=" + function + "&DLLToken=" + token + params);
  }
  // A token session whose Login is inside the hung module.
  std::future<std::string> hangInLogin(std::string& token) {
    token = AgentProcess::tokenOf(agent_.ask("InitDLL=ZovaPkcs11ATX.dll"));
    EXPECT_EQ(call(token, "SetTokenType", "&Param1=2"), "||0||0||");
    EXPECT_EQ(call(token, "GetCardStatus"), "||0||0||") << agent_.standardError();
    auto login = askInBackground(agent_, "ExecMethod=Login&DLLToken=" + token + "&Param1=1234");
    EXPECT_TRUE(agent_.waitForLog("execute Function = Login"));
    return login;
  }
  // This agent's module hosts that are alive, whoever their parent now is: those started from
  // its own folder (the last letter bracketed, so that the shell running pgrep is not one).
  int hostsAlive() const {
    const std::string listed = AgentProcess::run(
        "pgrep -c -f '" + agent_.agentDirectory().string() + "/nuvarel-pkcs11-hos[t]' || true");
    return std::atoi(listed.c_str());
  }
  bool noHostWithin(std::chrono::milliseconds bound) const {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (hostsAlive() > 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  AgentProcess agent_;
};

TEST_F(HungModule, OthersAnswerAndTheCallEndsAtItsDeadline) {
  start("moduleCallSeconds = 2\n");
  const std::string capi = AgentProcess::tokenOf(agent_.ask("InitDLL=ZovaCapiATL.dll"));
  const std::string pfx = AgentProcess::tokenOf(agent_.ask("InitDLL=ZovaPkcs11ATX.dll"));
  std::string token;
  auto login = hangInLogin(token);
  EXPECT_EQ(hostsAlive(), 1);
  // While the module hangs: a certificate-component session, a PFX-mode session.
  EXPECT_EQ(call(capi, "GetDllVersion").rfind("||0||", 0), 0u);
  EXPECT_EQ(call(pfx, "SetTokenType", "&Param1=1"), "||0||0||");
  EXPECT_EQ(call(pfx, "GetCardStatus"), "||0||2||");
  EXPECT_EQ(login.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  const std::string answer = login.get();
  EXPECT_NE(answer, "||0||0||");
  EXPECT_EQ(answer.rfind("||0||", 0), 0u) << answer;
  EXPECT_TRUE(agent_.waitForLog("its module host was killed")) << agent_.standardError();
  EXPECT_NE(agent_.standardError().find(NUVAREL_FAULT_MODULE), std::string::npos);
  EXPECT_TRUE(noHostWithin(std::chrono::seconds(2)));
  // The session goes on: its next search starts a new host.
  EXPECT_EQ(call(token, "GetCardStatus"), "||0||0||") << agent_.standardError();
}

TEST_F(HungModule, TheAgentEndsWithinItsBoundAndLeavesNoHost) {
  start("");
  std::string token;
  auto login = hangInLogin(token);
  const auto signalled = std::chrono::steady_clock::now();
  agent_.signal(SIGTERM);
  EXPECT_EQ(agent_.waitForExit(15), 0);
  // The agent's own bound is 5 s for everything under way and a quarter of a second for the
  // answers already made; the rest is the exit itself on a loaded machine.
  constexpr auto kExitBound = std::chrono::seconds(7);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, kExitBound);
  EXPECT_TRUE(noHostWithin(std::chrono::seconds(2)));
  login.wait();
}

TEST_F(HungModule, AKilledAgentLeavesNoHost) {
  start("");
  std::string token;
  auto login = hangInLogin(token);
  ASSERT_EQ(hostsAlive(), 1);
  agent_.signal(SIGKILL);
  agent_.waitForExit(15);
  EXPECT_TRUE(noHostWithin(std::chrono::seconds(2)));
  login.wait();
}

}  // namespace
}  // namespace agent
