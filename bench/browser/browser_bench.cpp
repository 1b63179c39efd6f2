// What one call costs a page in headless Chromium, against nginx in the same page; run.sh
// starts nginx (a fixed answer, the agent's certificate) and drives it:
//   browser_bench CALLS ROUNDS PAGE_DRIVER PAGE NGINX_PORT
// Needs NUVAREL_AGENT_DIR (the built agent directory). The page times rounds of CALLS
// sequential fetch() calls against the agent and nginx in turn; a plain TLS client on one
// kept-alive connection does the same outside the browser; the call through web/nuvarel.js is
// timed beside raw fetch() in the same page. Every figure is a median over rounds, with the
// ratio to its reference. The connections the browser opened for a run are counted in the log
// of a second agent run with --verbose, so that logging does not slow the timed one.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/kept_alive_client.h"
#include "bench/support/shell.h"
#include "bench/support/timings.h"
#include "tests/agent/server/agent_process.h"

namespace {

using agent::testing::AgentProcess;

using bench::fail;

std::string findChromium() {
  const std::string found = AgentProcess::run("command -v chromium || command -v chromium-browser");
  return found.substr(0, found.find('\n'));
}

// The number after `"key": ` in a flat JSON object; -1 when it is not there.
double jsonNumber(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 4);
}

// Evaluates `expression` in the page opened in headless Chromium: the JSON it resolves to.
struct Browser {
  std::string driver, chromium, page;
  std::string evaluate(const std::string& profile, const std::string& expression) const {
    return AgentProcess::run("python3 '" + driver + "' '" + chromium + "' '" + profile + "' '" +
                             page + "' '" + expression + "'");
  }
};

// A server's time a call from the page (median over rounds of the mean and of the median call)
// and from a plain TLS client on one kept-alive connection.
struct Figures {
  double pageMs = 0, pageMedianMs = 0, plainMs = 0;
};

// The mean time of a call of a plain TLS client in each of `rounds` rounds of `calls`, the two
// servers taking turns with the same request, a call in a session on the agent; every answer is
// checked against the agent's first.
std::pair<double, double> plainClientMs(std::uint16_t agentPort, std::uint16_t nginxPort, int calls,
                                        int rounds) {
  bench::KeptAliveClient clients[2];
  if (!clients[0].connect(agentPort) || !clients[1].connect(nginxPort))
    fail("a plain client cannot connect");
  const std::string query =
      "ExecMethod=GetDllVersion&DLLToken=" + clients[0].open("NuvarelFixtureComponent.dll");
  const std::string answer = clients[0].ask(query);
  if (!answer.starts_with("||0||")) fail("GetDllVersion answered " + answer);
  std::vector<double> perCallMs[2];
  const auto timeRound = [&](int side) {
    const auto start = bench::Clock::now();
    for (int c = 0; c < calls; ++c) {
      if (clients[side].ask(query) != answer) fail("a plain client got a wrong answer");
    }
    perCallMs[side].push_back(bench::millisecondsSince(start) / calls);
  };
  for (int round = 0; round < rounds; ++round) {
    timeRound(round % 2);
    timeRound(1 - round % 2);
  }
  return {bench::median(perCallMs[0]), bench::median(perCallMs[1])};
}

void printRow(const char* label, double agent, double nginx, const char* target = "") {
  std::printf("  %-32s %8.3f %8.3f %8.2f%s%s\n", label, nginx, agent, agent / nginx,
              *target ? " " : "", target);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a connection the server ended fails its call instead
  if (argc != 6 || !std::getenv("NUVAREL_AGENT_DIR")) {
    std::fprintf(stderr,
                 "usage: NUVAREL_AGENT_DIR=DIR %s CALLS ROUNDS PAGE_DRIVER PAGE NGINX_PORT\n",
                 argv[0]);
    return 2;
  }
  const int calls = std::max(1, std::atoi(argv[1]));
  const int rounds = std::max(1, std::atoi(argv[2]));
  const Browser browser{argv[3], findChromium(), std::string("file://") + argv[4]};
  const auto nginxPort = static_cast<std::uint16_t>(std::atoi(argv[5]));
  if (browser.chromium.empty()) fail("chromium is not installed (tools/setup.sh installs it)");

  AgentProcess agent;
  agent.writeSettings();
  agent.start();
  if (!agent.waitUntilServing(agent.basePort)) fail("the agent did not start");
  const std::string profile = (agent.agentDirectory().parent_path() / "profile").string();
  const std::string ports = std::to_string(agent.basePort) + ", " + std::to_string(nginxPort);
  const std::string paged =
      browser.evaluate(profile, "runCalls([" + ports + "], " + std::to_string(calls) + ", " +
                                    std::to_string(rounds) + ")");
  if (jsonNumber(paged, "perCallMs_1") < 0 || jsonNumber(paged, "failures") != 0)
    fail("the page failed: " + paged);
  const std::string kit =
      browser.evaluate(profile, "runKitCalls(" + std::to_string(agent.basePort) + ", " +
                                    std::to_string(calls) + ")");
  const double rawMs = jsonNumber(kit, "rawPerCallMs");
  const double kitMs = jsonNumber(kit, "kitPerCallMs");
  if (rawMs < 0 || kitMs < 0) fail("the nuvarel.js page failed: " + kit);
  const auto [plainAgentMs, plainNginxMs] = plainClientMs(agent.basePort, nginxPort, calls, rounds);
  agent.stop();

  AgentProcess counted;
  counted.writeSettings();
  counted.start({"--verbose"});  // its lines count the connections
  if (!counted.waitUntilServing(counted.basePort)) fail("the agent did not start");
  const std::string accepts = "Client connected IPv4";
  // The start-up check's own connection is not the browser's.
  AgentProcess::poll(10,
                     [&] { return agent::testing::countOf(counted.standardError(), accepts) > 0; });
  const std::size_t probes = agent::testing::countOf(counted.standardError(), accepts);
  const std::string countedRun = browser.evaluate(
      (counted.agentDirectory().parent_path() / "profile").string(),
      "runCalls([" + std::to_string(counted.basePort) + "], " + std::to_string(calls) + ", 1)");
  if (jsonNumber(countedRun, "failures") != 0) fail("the page failed: " + countedRun);
  const std::size_t connections =
      agent::testing::countOf(counted.standardError(), accepts) - probes;

  std::printf(
      "%d sequential calls a round, %d rounds, the agent and nginx (fixed answer) taking "
      "turns; medians of rounds, ms a call:\n",
      calls, rounds);
  std::printf("  %-32s %8s %8s %8s\n", "", "nginx", "agent", "ratio");
  printRow("headless Chromium fetch()", jsonNumber(paged, "perCallMs_0"),
           jsonNumber(paged, "perCallMs_1"), "(target: agent <= 2 ms)");
  printRow("  its median call", jsonNumber(paged, "medianMs_0"), jsonNumber(paged, "medianMs_1"));
  printRow("plain TLS client, kept alive", plainAgentMs, plainNginxMs);
  std::printf(
      "the call through nuvarel.js beside raw fetch() (blocks taking turns, medians), ms a "
      "call:\n");
  std::printf("  raw fetch() %.3f, nuvarel.js %.3f, ratio %.3f (target <= 1.10)\n", rawMs, kitMs,
              kitMs / rawMs);
  std::printf("connections the browser opened to the agent for a run: %zu (target 1)\n",
              connections);
  return 0;
}
