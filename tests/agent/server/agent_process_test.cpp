// The built agent program, run as a user runs it, reached with curl and openssl s_client.

#include "tests/agent/server/agent_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/other_account.h"

namespace agent {
namespace {

using nuvarel::test_support::OtherAccount;
using testing::AgentProcess;
using testing::countOf;

constexpr char kFixture[] = "NuvarelFixtureComponent.dll";
constexpr char kFixtureVersion[] = "||0||fixture \xE4\xB8\xAD 1.0||";

TEST(AgentProcess, ServesCurlAndOpensslAndASecondStartEndsWithAMessage) {
  AgentProcess agent;
  agent.writeSettings();
  agent.start({"--verbose"});
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();

  const std::string token = AgentProcess::tokenOf(agent.ask(std::string("InitDLL=") + kFixture));
  EXPECT_EQ(agent.ask("ExecMethod=GetDllVersion&DLLToken=" + token), kFixtureVersion);

  // A request line of more than 4000 bytes is logged cut but parsed to its end: the token
  // comes last.
  const std::string longQuery =
      "ExecMethod=GetDllVersion&Param1=" + std::string(5000, 'x') + "&DLLToken=" + token;
  EXPECT_EQ(agent.ask(longQuery), kFixtureVersion);
  EXPECT_TRUE(agent.waitForLog(" ... more ..., performance concern, only show 4000 Bytes"));

  // Two requests on one connection, both answered; the second asks to close.
  const std::string request =
      "GET /?ExecMethod=GetDllVersion&DLLToken=" + token + " HTTP/1.1\\r\\n";
  const std::string output = AgentProcess::run(
      "printf '" + request + "Host: a\\r\\n\\r\\n" + request + "Connection: close\\r\\n\\r\\n' | " +
      "timeout 10 openssl s_client -quiet -ign_eof -connect 127.0.0.1:" +
      std::to_string(agent.basePort));
  EXPECT_EQ(countOf(output, kFixtureVersion), 2u) << output;

  // A second start with the same executable name ends at once and says why; the first, which
  // has no display here, answers it and serves on.
  const auto [status, errors] = agent.runToEnd();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(errors, "ZovaPavonet: already running; it runs without windows (SIGTERM ends it)\n");
  EXPECT_EQ(agent.ask("ExecMethod=GetDllVersion&DLLToken=" + token), kFixtureVersion);

  EXPECT_NE(agent.standardError().find("Client connected IPv4, IP = 127.0.0.1:" +
                                       std::to_string(agent.basePort)),
            std::string::npos);
  EXPECT_EQ(agent.standardError().find("x=xxxx"), std::string::npos);  // values never logged
}

TEST(AgentProcess, AnotherAgentsStartUpLeavesTheCopiesInUse) {
  AgentProcess agent;
  agent.writeSettings();
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort));
  const std::string token = AgentProcess::tokenOf(agent.ask(std::string("InitDLL=") + kFixture));
  ASSERT_EQ(agent.copiesLeft(), 1u);

  // Under another file name it is another instance, sharing the copies folder; it purges
  // that folder and then ends at its settings.
  const std::string other = agent.executable() + "-second";
  std::filesystem::copy_file(agent.executable(), other);
  const auto [status, errors] = agent.runToEnd({"--settings", "/nonexistent/agent.conf"}, other);
  EXPECT_NE(status, 0);
  EXPECT_NE(errors.find("/nonexistent/agent.conf"), std::string::npos) << errors;
  EXPECT_EQ(agent.copiesLeft(), 1u);
  EXPECT_EQ(agent.ask("ExecMethod=GetDllVersion&DLLToken=" + token), kFixtureVersion);
}

TEST(AgentProcess, OnlyListedOriginsOpenSessionsUnderTheListPolicy) {
  AgentProcess agent;
  agent.writeSettings(
      "originPolicy = list\nallowedOrigins = https://Bank.Example/, null, bank.example\n"
      "maxSessions = 2\n");
  agent.start({"--verbose"});  // the Origin lines are information
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort));
  // The list as browsers write origins; an entry that never matches is named at start.
  EXPECT_TRUE(
      agent.waitForLog("ERROR - allowedOrigins entry never matches a page = bank.example "
                       "(no scheme: an origin reads like https://bank.example)"));
  const auto initFrom = [&](const std::string& origin) {
    return AgentProcess::askOn(agent.basePort, std::string("InitDLL=") + kFixture, origin);
  };
  EXPECT_EQ(initFrom("https://evil.example"), "||-1||Origin not allowed||");
  EXPECT_TRUE(agent.waitForLog("ERROR - Origin not allowed = https://evil.example"));
  EXPECT_EQ(agent.copiesLeft(), 0u);
  const std::string token = AgentProcess::tokenOf(initFrom("https://bank.example"));
  EXPECT_TRUE(agent.waitForLog("InitDLL Origin = https://bank.example"));
  // A session answers the page that opened it, and nobody else.
  const std::string call = "ExecMethod=GetDllVersion&DLLToken=" + token;
  EXPECT_EQ(AgentProcess::askOn(agent.basePort, call, "https://bank.example"), kFixtureVersion);
  EXPECT_EQ(agent.ask(call), "||-1||Can't find specified DllToken, stop execute, DllToken||");
  AgentProcess::tokenOf(initFrom(""));  // a local program
  // At the bound, the longest-idle session of the origins holding the most makes room.
  AgentProcess::tokenOf(initFrom("null"));
  EXPECT_EQ(AgentProcess::askOn(agent.basePort, call, "https://bank.example"),
            "||-1||DllToken timeout, stop execute, DllToken||");
}

// A browser sends an image's request without an Origin, as curl does, but with its
// fetch-metadata headers: such a request is a page's, in every mode.
TEST(AgentProcess, AnImageShapedRequestOpensNothingAndCannotUseALocalSession) {
  AgentProcess agent;
  agent.writeSettings("originPolicy = any\n");
  agent.start({"--verbose"});
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort));
  const auto asImage = [&](const std::string& query) {
    return AgentProcess::run(
        "curl -sk --max-time 30 -H 'Sec-Fetch-Site: cross-site' -H 'Sec-Fetch-Mode: no-cors' "
        "-H 'Sec-Fetch-Dest: image' 'https://127.0.0.1:" +
        std::to_string(agent.basePort) + "/?" + query + "'");
  };
  const std::string open = std::string("InitDLL=") + kFixture;
  EXPECT_EQ(asImage(open), "||-1||Origin not allowed||");
  EXPECT_TRUE(agent.waitForLog("ERROR - Origin not allowed = (page without Origin)"));
  EXPECT_EQ(agent.copiesLeft(), 0u);
  // curl's own request is a local program's: it opens a session, which an image cannot use.
  const std::string call =
      "ExecMethod=GetDllVersion&DLLToken=" + AgentProcess::tokenOf(agent.ask(open));
  EXPECT_EQ(asImage(call), "||-1||Can't find specified DllToken, stop execute, DllToken||");
  EXPECT_EQ(agent.ask(call), kFixtureVersion);
  EXPECT_EQ(agent.copiesLeft(), 1u);
}

TEST(AgentProcess, ConnectionsOfAnotherAccountAreClosedBeforeTls) {
  const OtherAccount other;
  if (other.uid().empty()) GTEST_SKIP() << "cannot create a second account here (needs root)";
  AgentProcess agent;
  agent.writeSettings();
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort));
  const std::string address = "https://127.0.0.1:" + std::to_string(agent.basePort);
  const std::string query = std::string("/?InitDLL=") + kFixture;

  for (int i = 0; i < 3; ++i) {
    bool answered = true;
    const std::string output = nuvarel::test_support::run(
        other.asAccount("curl -sk --max-time 10 '" + address + query + "'") + " 2>/dev/null",
        &answered);
    EXPECT_FALSE(answered);
    EXPECT_EQ(output, "");
  }
  // One line for the three, naming the account.
  EXPECT_TRUE(agent.waitForLog("Connection of another account refused, uid = " + other.uid()));
  EXPECT_EQ(countOf(agent.standardError(), "Connection of another account refused"), 1u);
  EXPECT_EQ(agent.copiesLeft(), 0u);
  // The agent's own user is served all along.
  AgentProcess::tokenOf(agent.ask(std::string("InitDLL=") + kFixture));
}

TEST(AgentProcess, TakesTheNextPortAndFailsWhenAllThreeAreTaken) {
  AgentProcess agent;
  agent.writeSettings();
  auto first = testing::bindLoopback(agent.basePort, true, true);
  ASSERT_TRUE(first);
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort + 1)) << agent.standardError();
  EXPECT_TRUE(agent.waitForLog("Unable to bind socket = 98(0x00000062)"));
  EXPECT_FALSE(AgentProcess::askOn(agent.basePort + 1, std::string("InitDLL=") + kFixture).empty());
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.waitForExit(), 0);

  auto second = testing::bindLoopback(agent.basePort + 1, true, true);
  auto third = testing::bindLoopback(agent.basePort + 2, true, true);
  ASSERT_TRUE(second && third);
  const auto [status, errors] = agent.runToEnd();
  EXPECT_NE(status, 0);
  EXPECT_EQ(countOf(errors, "Unable to bind socket"), 3u) << errors;
  const std::string base = std::to_string(agent.basePort);
  EXPECT_NE(errors.find("ERROR - Ports " + base + " to " + std::to_string(agent.basePort + 2) +
                        " are all taken (basePort = " + base +
                        "): end the program that holds them (ss -ltnp names it), or set basePort "
                        "in the agent's settings to the first of 3 free ports"),
            std::string::npos)
      << errors;
}

TEST(AgentProcess, StartUpProblemsEndWithAMessageAndAFailureStatus) {
  AgentProcess agent;
  const std::string otherKey = (agent.agentDirectory() / "other-key.der").string();
  ASSERT_EQ(std::system((std::string(std::getenv("NUVAREL_MAKECERT")) + " '" +
                         (agent.agentDirectory() / "other.der").string() + "' '" + otherKey + "'")
                            .c_str()),
            0);
  const struct {
    std::string settings;
    const char* message;
  } cases[] = {
      {"privateKeyFile = other-key.der\n", "Private key does not match the public certificate"},
      {"certificateFile = missing.der\n", "SSL_CTX_use_certificate_ASN1() <= 0"},
      {"privateKeyFile = " + (agent.agentDirectory() / "localhost-cert.der").string() + "\n",
       "SSL_CTX_use_PrivateKey_ASN1() <= 0"},
      {"basePort = 70000\n", "basePort"},
      {"validationPrefix = 1234\n", "validationPrefix"},
  };
  for (const auto& c : cases) {
    agent.writeSettings(c.settings);
    const auto [status, errors] = agent.runToEnd();
    EXPECT_NE(status, 0) << c.settings;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.settings << errors;
  }

  // An unknown key is reported and the agent starts all the same; --help shows the usage.
  agent.writeSettings("colour = blue\n");
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort));
  EXPECT_TRUE(agent.waitForLog("unknown setting \"colour\""));
  agent.signal(SIGINT);
  EXPECT_EQ(agent.waitForExit(), 0);
  EXPECT_TRUE(agent.waitForLog("SIGINT received, the agent ends"));
  EXPECT_NE(AgentProcess::run("'" + agent.executable() + "' --help").find("--settings FILE"),
            std::string::npos);

  // --settings names another file, which must exist.
  const auto [status, errors] = agent.runToEnd({"--settings", "/nonexistent/agent.conf"});
  EXPECT_NE(status, 0);
  EXPECT_NE(errors.find("/nonexistent/agent.conf"), std::string::npos);
}

TEST(AgentProcess, StandardErrorGetsTheWholeLogOnlyWhenVerbose) {
  const struct {
    std::vector<std::string> arguments;
    bool wholeLog;
  } cases[] = {{{}, false}, {{"--verbose"}, true}};
  for (const auto& c : cases) {
    AgentProcess agent;
    agent.writeSettings();
    agent.start(c.arguments);
    ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
    const std::string token = AgentProcess::tokenOf(agent.ask(std::string("InitDLL=") + kFixture));
    EXPECT_EQ(agent.ask("ExecMethod=GetDllVersion&DLLToken=" + token), kFixtureVersion);
    agent.ask("ExecMethod=GetDllVersion&DLLToken=7");
    ASSERT_TRUE(agent.waitForLog("ERROR - Can't find specified DllToken")) << agent.standardError();
    const std::string errors = agent.standardError();
    EXPECT_NE(errors.find("Listening on 127.0.0.1, port"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Result = ||0||fixture") != std::string::npos, c.wholeLog) << errors;
    EXPECT_EQ(errors.find("SSL_read() Data") != std::string::npos, c.wholeLog) << errors;
  }
}

TEST(AgentProcess, TerminateDuringStartUpStillEndsCleanly) {
  AgentProcess agent;
  agent.writeSettings();
  // Firefox's profile list read from a pipe holds start-up at that step until it is written
  // (settings files are read only when they are regular files).
  const std::filesystem::path profiles = agent.home() / "config/mozilla/firefox";
  std::filesystem::create_directories(profiles);
  const std::string list = (profiles / "profiles.ini").string();
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
  agent.start();
  ASSERT_TRUE(agent.waitForOpenFile("/ZovaPavonet.lock"));
  agent.signal(SIGTERM);

  platform::FileDescriptor pipe;
  ASSERT_TRUE(AgentProcess::poll(10, [&] {
    pipe = platform::FileDescriptor(::open(list.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return bool(pipe);
  }));
  pipe.reset();
  EXPECT_EQ(agent.waitForExit(), 0) << agent.standardError();
}

TEST(AgentProcess, HangUpRestartsOnTheSamePortAndTerminateLeavesNoCopy) {
  AgentProcess agent;
  // The settings come from a file named on the command line: the restart passes it again.
  const std::string settings = (agent.agentDirectory() / "restart settings.conf").string();
  agent.writeSettings();
  std::filesystem::rename(agent.agentDirectory() / "ZovaPavonet.conf", settings);
  agent.start({"--settings", settings});
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  AgentProcess::tokenOf(agent.ask(std::string("InitDLL=") + kFixture));
  EXPECT_EQ(agent.copiesLeft(), 1u);

  // The program file is replaced while it runs, as a rebuild or an update does: the restart
  // starts what is now at its path.
  const std::string replacement = agent.executable() + ".new";
  std::filesystem::copy_file(agent.executable(), replacement);
  std::filesystem::rename(replacement, agent.executable());

  agent.signal(SIGHUP);
  ASSERT_TRUE(agent.waitForLog("Listening on 127.0.0.1, port", 2)) << agent.standardError();
  EXPECT_EQ(agent.copiesLeft(), 0u);  // the old session ended with the old instance
  const std::string token = AgentProcess::tokenOf(agent.ask(std::string("InitDLL=") + kFixture));
  EXPECT_EQ(agent.ask("ExecMethod=GetDllVersion&DLLToken=" + token), kFixtureVersion);
  EXPECT_EQ(agent.copiesLeft(), 1u);

  // The restarted instance holds the lock again.
  EXPECT_EQ(agent.runToEnd().first, 1);
  EXPECT_EQ(agent.copiesLeft(), 1u);

  agent.signal(SIGTERM);
  EXPECT_EQ(agent.waitForExit(), 0);
  EXPECT_EQ(agent.copiesLeft(), 0u);
  EXPECT_TRUE(agent.waitForLog("SIGHUP received, the agent restarts"));
  EXPECT_TRUE(agent.waitForLog("SIGTERM received, the agent ends"));
}

// Clients that keep asking while SIGHUP restarts the agent: every request that reached the
// agent gets an answer, the busy answer while the agent ends included, never an empty reply.
// A connection refused, or reset before its request was sent, is the gap between the two
// instances, which a client tries again; so is a kept connection that the agent closes while
// it waits (clients send again on a new one when a reused connection ends without a byte).
TEST(AgentProcess, RequestsUnderWayWhenHangUpRestartsTheAgentAreAllAnswered) {
  std::signal(SIGPIPE, SIG_IGN);  // a request sent on a connection the agent has closed
  AgentProcess agent;
  agent.writeSettings();
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort));
  const std::string request =
      "GET /?InitDLL=NoSuchComponent.dll HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::set<std::string> answers = {"||-1||Unable to load the specified DLL file||",
                                         "||-1||Component busy, try again later||"};
  std::atomic<bool> done = false;
  std::atomic<int> answered = 0;
  std::mutex mutex;
  std::vector<std::string> wrong;  // empty replies and unexpected answers
  // Half the clients use a connection for one request, half keep theirs for more.
  const auto client = [&](int requestsPerConnection) {
    while (!done) {
      testing::TlsClient connection;
      if (!connection.connect(agent.basePort)) continue;
      for (int sent = 0; sent < requestsPerConnection && !done; ++sent) {
        if (!connection.send(request)) break;
        const std::string body = testing::bodyOf(connection.readResponse());
        if (body.empty() && sent > 0) break;
        if (!answers.contains(body)) {
          const std::lock_guard lock(mutex);
          wrong.push_back(body.empty() ? "(empty reply)" : body);
          break;
        }
        ++answered;
      }
    }
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) clients.emplace_back(client, i % 2 == 0 ? 1 : 1000);
  ASSERT_TRUE(AgentProcess::poll(30, [&] { return answered > 200; }));
  for (int round = 0; round < 5; ++round) {
    const std::size_t before = countOf(agent.standardError(), "Listening on 127.0.0.1, port");
    agent.signal(SIGHUP);
    EXPECT_TRUE(agent.waitForLog("Listening on 127.0.0.1, port", static_cast<int>(before) + 1));
    const int after = answered;
    EXPECT_TRUE(AgentProcess::poll(30, [&] { return answered > after + 200; }));
  }
  done = true;
  for (auto& thread : clients) thread.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << answered + wrong.size()
                             << ", the first: " << wrong.front();
  EXPECT_TRUE(agent.running());
}

// The second signal lands while the first restart is under way: while the old image cleans
// up, across execv, or before the new image watches its signals.
TEST(AgentProcess, TwoHangUpsMomentsApartRestartWithoutEndingIt) {
  AgentProcess agent;
  agent.writeSettings();
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort));
  for (int round = 0; round < 4; ++round) {
    const std::size_t before = countOf(agent.standardError(), "Listening on 127.0.0.1, port");
    agent.signal(SIGHUP);
    ::usleep(static_cast<useconds_t>(2000 + 1000 * round));
    agent.signal(SIGHUP);
    ASSERT_TRUE(agent.waitForLog("Listening on 127.0.0.1, port", static_cast<int>(before) + 1));
    ASSERT_TRUE(AgentProcess::poll(10, [&] {
      return agent.ask(std::string("InitDLL=") + kFixture).starts_with("||0||");
    })) << agent.standardError();
    ASSERT_TRUE(agent.running()) << "round " << round << "\n" << agent.standardError();
  }
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.waitForExit(), 0);
}

}  // namespace
}  // namespace agent
