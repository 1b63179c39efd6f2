// What a call waits while other sessions are busy: one session hashes a big file (HashFile of
// the certificate component), another holds a component's file chooser open, and a third
// makes GetDllVersion calls through the agent on one kept-alive connection. The median of
// those calls is printed next to the same calls on an idle agent, with their ratio, and the
// time the hash took alone (what every call waited behind it while calls ran on the loop).
// run.sh drives it:
//   loop_bench CALLS BIG_FILE
// Needs NUVAREL_AGENT_DIR (the built agent directory) and an X display. Target: a median of
// at most 5 ms while busy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "tests/agent/server/agent_process.h"
#include "tests/agent/server/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using agent::testing::AgentProcess;

constexpr char kChooserTitle[] = "^Please select a file to perform digest$";

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The median time of `calls` GetDllVersion calls in a session of its own; negative when a
// call failed.
double medianCallMs(const AgentProcess& agent, int calls) {
  agent::testing::TlsClient client;
  const auto ask = [&](const std::string& query) {
    if (!client.send("GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
      return std::string();
    return agent::testing::bodyOf(client.readResponse());
  };
  if (!client.connect(agent.basePort)) return -1;
  const std::string query =
      "ExecMethod=GetDllVersion&DLLToken=" + AgentProcess::tokenOf(ask("InitDLL=ZovaCapiATL.dll"));
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    if (!ask(query).starts_with("||0||")) return -1;
    times.push_back(milliseconds(Clock::now() - start));
  }
  std::nth_element(times.begin(), times.begin() + calls / 2, times.end());
  return times[static_cast<std::size_t>(calls / 2)];
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (argc != 3 || !std::getenv("NUVAREL_AGENT_DIR") || !display || !*display) {
    std::fprintf(stderr, "usage: NUVAREL_AGENT_DIR=DIR DISPLAY=:N %s CALLS BIG_FILE\n", argv[0]);
    return 2;
  }
  const int calls = std::max(1, std::atoi(argv[1]));
  const std::string bigFile = argv[2];

  AgentProcess agent;
  agent.display = display;
  agent.writeSettings();
  agent.start();
  if (!agent.waitUntilServing(agent.basePort)) {
    std::fprintf(stderr, "the agent did not start:\n%s\n", agent.standardError().c_str());
    return 1;
  }
  const double idleMs = medianCallMs(agent, calls);

  // The hash alone, for reference.
  const std::string hasher = AgentProcess::tokenOf(agent.ask("InitDLL=ZovaCapiATL.dll"));
  const std::string hashQuery =
      "ExecMethod=HashFile&DLLToken=" + hasher + "&Param1=" + bigFile + "&Param2=3";
  const auto hashStart = Clock::now();
  const std::string digest = agent.ask(hashQuery, 600);
  const double hashMs = milliseconds(Clock::now() - hashStart);
  if (!digest.starts_with("||0||") || digest.size() < 64) {
    std::fprintf(stderr, "HashFile failed: %s\n", digest.c_str());
    return 1;
  }

  // The dialog and the hash, then the calls while both are under way.
  const std::string chooser = AgentProcess::tokenOf(agent.ask("InitDLL=ZovaPkcs11ATX.dll"));
  auto dialog = std::async(std::launch::async, [&] {
    return agent.ask("ExecMethod=HashFile&DLLToken=" + chooser + "&Param1=&Param2=0", 600);
  });
  if (!AgentProcess::poll(30, [&] {
        return !AgentProcess::run("xdotool search --all --onlyvisible --pid " +
                                  std::to_string(agent.pid()) + " --name '" + kChooserTitle + "'")
                    .empty();
      })) {
    std::fprintf(stderr, "no chooser shown:\n%s\n", agent.standardError().c_str());
    return 1;
  }
  auto hashing = std::async(std::launch::async, [&] { return agent.ask(hashQuery, 600); });
  // The hash is under way once its session answers busy.
  AgentProcess::poll(10, [&] {
    return agent.ask("ExecMethod=GetDllVersion&DLLToken=" + hasher) ==
           "||-1||Component busy, try again later||";
  });
  const double busyMs = medianCallMs(agent, calls);
  const bool hashStillRunning =
      hashing.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  hashing.wait();
  agent.stop();  // ends the chooser as cancelled
  dialog.wait();
  if (idleMs < 0 || busyMs < 0) {
    std::fprintf(stderr, "a call failed:\n%s\n", agent.standardError().c_str());
    return 1;
  }

  std::printf("GetDllVersion through the agent, median of %d calls:\n", calls);
  std::printf("  idle agent:                                   %.3f ms\n", idleMs);
  std::printf("  while a 2 GiB HashFile runs and a chooser is open: %.3f ms (target <= 5 ms)%s\n",
              busyMs, hashStillRunning ? "" : "  [the hash ended before the calls did]");
  std::printf("  ratio busy / idle:                            %.2f\n", busyMs / idleMs);
  std::printf("the HashFile alone:                             %.0f ms\n", hashMs);
  return 0;
}
