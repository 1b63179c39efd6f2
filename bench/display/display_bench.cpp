// What a display costs a call: GetDllVersion through the agent on one kept-alive TLS
// connection, the agent headless, then on a private X display with a tray host (the tray
// icon shown, the log window hidden), then with its log window open. Prints the mean and
// median of each, and each display figure's ratio to the headless one (of the means, and of
// the medians, which a busy machine moves less). run.sh drives it:
//   display_bench CALLS
// Needs NUVAREL_AGENT_DIR (the built agent directory), Xvfb and trayer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

// gtest before Xlib, whose None macro breaks gtest's headers.
#include "tests/agent/server/agent_process.h"
// clang-format off
#include "tests/agent/desktop/private_desktop.h"
// clang-format on

namespace {

using Clock = std::chrono::steady_clock;
using agent::testing::AgentProcess;
using agent::testing::PrivateDesktop;

struct CallTimes {
  double meanMs = -1;  // negative: a call failed
  double medianMs = -1;
};

// `calls` GetDllVersion calls in a session of their own, after untimed ones that take the
// first drawing of a window just shown out of the figure.
CallTimes timeCalls(const AgentProcess& agent, int calls) {
  agent::testing::TlsClient client;
  const auto ask = [&](const std::string& query) {
    if (!client.send("GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
      return std::string();
    return agent::testing::bodyOf(client.readResponse());
  };
  if (!client.connect(agent.basePort)) return {};
  const std::string query =
      "ExecMethod=GetDllVersion&DLLToken=" + AgentProcess::tokenOf(ask("InitDLL=ZovaCapiATL.dll"));
  constexpr int kWarmUp = 100;
  std::vector<double> times;
  for (int i = 0; i < kWarmUp + calls; ++i) {
    const auto start = Clock::now();
    if (!ask(query).starts_with("||0||")) return {};
    if (i >= kWarmUp) {
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  const double mean = std::accumulate(times.begin(), times.end(), 0.0) / calls;
  std::nth_element(times.begin(), times.begin() + calls / 2, times.end());
  return {mean, times[static_cast<std::size_t>(calls / 2)]};
}

bool report(const char* what, const CallTimes& times, const CallTimes* headless) {
  if (times.meanMs < 0) {
    std::fprintf(stderr, "a call failed (%s)\n", what);
    return false;
  }
  std::printf("  %-32s %8.3f ms  median %8.3f ms", what, times.meanMs, times.medianMs);
  if (headless) {
    std::printf("   ratio to headless %5.2f (medians %5.2f)", times.meanMs / headless->meanMs,
                times.medianMs / headless->medianMs);
  }
  std::printf("\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !std::getenv("NUVAREL_AGENT_DIR")) {
    std::fprintf(stderr, "usage: NUVAREL_AGENT_DIR=DIR %s CALLS\n", argv[0]);
    return 2;
  }
  const int calls = std::max(1, std::atoi(argv[1]));

  AgentProcess headlessAgent;
  headlessAgent.writeSettings();
  headlessAgent.start();
  if (!headlessAgent.waitUntilServing(headlessAgent.basePort)) return 1;
  const CallTimes headless = timeCalls(headlessAgent, calls);
  headlessAgent.stop();

  PrivateDesktop desktop;
  desktop.startTray();
  AgentProcess agent;
  agent.display = desktop.display();
  agent.writeSettings();
  agent.start();
  if (!agent.waitUntilServing(agent.basePort) ||
      desktop.waitForWindow(agent.pid(), "^Nuvarel - ").empty()) {
    std::fprintf(stderr, "the agent showed no tray icon:\n%s\n", agent.standardError().c_str());
    return 1;
  }
  const CallTimes hidden = timeCalls(agent, calls);
  // A second start shows the first one's log window.
  agent.runToEnd();
  if (desktop.waitForWindow(agent.pid(), "^Show Log$").empty()) {
    std::fprintf(stderr, "no log window:\n%s\n", agent.standardError().c_str());
    return 1;
  }
  const CallTimes open = timeCalls(agent, calls);

  std::printf("GetDllVersion through the agent, one kept-alive TLS connection, %d calls:\n", calls);
  const bool ok = report("headless:", headless, nullptr) &&
                  report("display, log window hidden:", hidden, &headless) &&
                  report("display, log window open:", open, &headless);
  return ok ? 0 : 1;
}
