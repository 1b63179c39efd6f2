// What a display costs a call: GetDllVersion through the agent on one kept-alive TLS
// connection, an agent on a private X display with a tray host (the tray icon shown, the log
// window hidden, then with its log window open) against a headless agent running beside it.
// The two take turns over rounds of CALLS calls; prints, as medians of rounds, the mean call
// and the median call of each, and the display's ratio to headless (of the means, and of the
// medians, which a busy machine moves less). Every answer must be the first one. run.sh
// drives it:
//   display_bench CALLS ROUNDS
// Needs NUVAREL_AGENT_DIR (the built agent directory), Xvfb and trayer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

// gtest before Xlib, whose None macro breaks gtest's headers.
#include "bench/support/kept_alive_client.h"
#include "bench/support/shell.h"
#include "bench/support/timings.h"
#include "tests/agent/server/agent_process.h"
// clang-format off
#include "tests/agent/desktop/private_desktop.h"
// clang-format on

namespace {

using agent::testing::AgentProcess;
using agent::testing::PrivateDesktop;

// A session on one agent and what each round of its calls took.
class TimedSession {
 public:
  // Opens the session and makes untimed calls that take the first drawing of a window just
  // shown out of the figure.
  explicit TimedSession(const AgentProcess& agent) {
    if (!client_.connect(agent.basePort)) bench::fail("cannot connect to the agent");
    query_ = "ExecMethod=GetDllVersion&DLLToken=" + client_.open("ZovaCapiATL.dll");
    answer_ = client_.ask(query_);
    if (!answer_.starts_with("||0||")) bench::fail("GetDllVersion answered " + answer_);
    constexpr int kWarmUp = 100;
    for (int i = 0; i < kWarmUp; ++i) call();
  }

  void round(int calls) {
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
      const auto start = bench::Clock::now();
      call();
      times.push_back(bench::millisecondsSince(start));
    }
    means_.push_back(std::accumulate(times.begin(), times.end(), 0.0) / calls);
    medians_.push_back(bench::median(times));
  }
  double meanMs() const { return bench::median(means_); }
  double medianMs() const { return bench::median(medians_); }

 private:
  void call() {
    if (client_.ask(query_) != answer_) bench::fail("a call got a wrong answer");
  }
  bench::KeptAliveClient client_;
  std::string query_, answer_;
  std::vector<double> means_, medians_;
};

// Rounds of `calls` on each, taking turns; prints both and the ratio.
void compare(const char* what, const AgentProcess& headless, const AgentProcess& shown, int calls,
             int rounds) {
  TimedSession reference(headless), ours(shown);
  bench::mediansInTurn(
      rounds, [&] { reference.round(calls); }, [&] { ours.round(calls); });
  std::printf(
      "  %-28s headless %7.3f ms (median %7.3f)  display %7.3f ms (median %7.3f)"
      "  ratio %5.2f (medians %5.2f)\n",
      what, reference.meanMs(), reference.medianMs(), ours.meanMs(), ours.medianMs(),
      ours.meanMs() / reference.meanMs(), ours.medianMs() / reference.medianMs());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !std::getenv("NUVAREL_AGENT_DIR")) {
    std::fprintf(stderr, "usage: NUVAREL_AGENT_DIR=DIR %s CALLS ROUNDS\n", argv[0]);
    return 2;
  }
  const int calls = std::max(1, std::atoi(argv[1]));
  const int rounds = std::max(1, std::atoi(argv[2]));

  AgentProcess headless;
  headless.writeSettings();
  headless.start();
  if (!headless.waitUntilServing(headless.basePort)) bench::fail("the agent did not start");

  PrivateDesktop desktop;
  desktop.startTray();
  AgentProcess shown;
  shown.display = desktop.display();
  shown.writeSettings();
  shown.start();
  if (!shown.waitUntilServing(shown.basePort) ||
      desktop.waitForWindow(shown.pid(), "^Nuvarel - ").empty())
    bench::fail("the agent showed no tray icon:\n" + shown.standardError());

  std::printf(
      "GetDllVersion, one kept-alive TLS connection to each agent, %d rounds of %d calls "
      "taking turns, medians of rounds, ms a call:\n",
      rounds, calls);
  compare("log window hidden:", headless, shown, calls, rounds);
  // A second start shows the first one's log window.
  shown.runToEnd();
  if (desktop.waitForWindow(shown.pid(), "^Show Log$").empty())
    bench::fail("no log window:\n" + shown.standardError());
  compare("log window open:", headless, shown, calls, rounds);
  return 0;
}
