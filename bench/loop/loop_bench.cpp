// What a short call waits while long ones run, against nginx beside the same load; run.sh
// starts both servers on the same CPUs and drives it:
//   loop_bench AGENT_PORT NGINX_PORT BIG_FILE SERVER_CPUS SECONDS ROUNDS
// The short calls go on one kept-alive connection, taking turns: for the agent GetDllVersion of
// the certificate component (a getter, answered on the loop) and Hash of a short text (made on
// its session's thread), each in a session of its own; nginx answers GetDllVersion's text. The load
// is eight long calls kept running: for the agent eight sessions each hashing BIG_FILE (HashFile
// SHA-256) over and over, for nginx eight `openssl dgst -sha256` of the same file over and over on
// SERVER_CPUS. Each round measures the short call idle, then under load for SECONDS, for each
// server in turn (alternating which goes first); every answer and digest is checked. Prints the
// medians over rounds of each short call's median and p99, idle and loaded, the time of one long
// call under load, and the ratios to nginx's.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/kept_alive_client.h"
#include "bench/support/timings.h"
#include "tests/support/command.h"

namespace {

constexpr char kLibrary[] = "ZovaCapiATL.dll";
constexpr int kLongCalls = 8;
constexpr int kSha256 = 3;
constexpr auto kIdleSeconds = std::chrono::seconds(1);
// Until every long call is under way.
constexpr auto kLoadRampUp = std::chrono::milliseconds(500);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "loop_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Side {
  const char* name;
  std::uint16_t port;
  // Before each round's load.
  std::function<void()> prepareLoad;
  // Runs one long call on load slot `slot` (0 to 7); false when its answer was wrong.
  std::function<bool(int slot)> longCall;
};

struct ShortCall {
  std::string query;
  std::string answer;
};

struct RoundFigures {
  double idleP50 = 0, idleP99 = 0, loadedP50 = 0, loadedP99 = 0, longCallMs = 0;
};

// The short calls on `client` in turn for `duration`, each answer checked; the times of each
// in milliseconds.
std::vector<std::vector<double>> shortCalls(bench::KeptAliveClient& client,
                                            const std::vector<ShortCall>& calls,
                                            bench::Clock::duration duration) {
  std::vector<std::vector<double>> times(calls.size());
  for (const auto end = bench::Clock::now() + duration; bench::Clock::now() < end;) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto start = bench::Clock::now();
      if (client.ask(calls[i].query) != calls[i].answer) fail("a short call got a wrong answer");
      times[i].push_back(bench::millisecondsSince(start));
    }
  }
  return times;
}

// The figures of each short call in the round.
std::vector<RoundFigures> runRound(const Side& side, const std::vector<ShortCall>& calls,
                                   int seconds) {
  bench::KeptAliveClient client;
  if (!client.connect(side.port)) fail(std::string("cannot connect to ") + side.name);
  std::vector<RoundFigures> figures(calls.size());
  const auto idle = shortCalls(client, calls, kIdleSeconds);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    figures[i].idleP50 = bench::median(idle[i]);
    figures[i].idleP99 = bench::percentile(idle[i], 0.99);
  }

  side.prepareLoad();
  std::atomic<bool> stop = false;
  std::atomic<long> wrong = 0;
  std::vector<std::vector<double>> longTimes(kLongCalls);
  std::vector<std::thread> load;
  load.reserve(kLongCalls);
  for (int slot = 0; slot < kLongCalls; ++slot) {
    load.emplace_back([&, slot] {
      while (!stop) {
        const auto start = bench::Clock::now();
        if (!side.longCall(slot)) ++wrong;
        longTimes[slot].push_back(bench::millisecondsSince(start));
      }
    });
  }
  std::this_thread::sleep_for(kLoadRampUp);
  const auto loaded = shortCalls(client, calls, std::chrono::seconds(seconds));
  stop = true;
  for (auto& thread : load) thread.join();  // the long calls under way end first
  if (wrong != 0) fail(std::string(side.name) + ": a long call gave a wrong digest");
  std::vector<double> all;
  for (const auto& each : longTimes) all.insert(all.end(), each.begin(), each.end());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    figures[i].loadedP50 = bench::median(loaded[i]);
    figures[i].loadedP99 = bench::percentile(loaded[i], 0.99);
    figures[i].longCallMs = bench::median(all);
  }
  return figures;
}

// The medians over rounds of short call `call`'s figures.
RoundFigures mediansOf(const std::vector<std::vector<RoundFigures>>& rounds, std::size_t call) {
  const auto of = [&](double RoundFigures::*field) {
    std::vector<double> values;
    for (const auto& round : rounds) values.push_back(round[call].*field);
    return bench::median(values);
  };
  return {of(&RoundFigures::idleP50), of(&RoundFigures::idleP99), of(&RoundFigures::loadedP50),
          of(&RoundFigures::loadedP99), of(&RoundFigures::longCallMs)};
}

void printRow(const char* label, const RoundFigures& f) {
  std::printf("  %-24s %9.3f %9.3f %11.3f %11.3f %11.0f\n", label, f.idleP50, f.idleP99,
              f.loadedP50, f.loadedP99, f.longCallMs);
}

void printRatios(const char* label, const RoundFigures& a, const RoundFigures& n) {
  std::printf("  %-24s %9.2f %9.2f %11.2f %11.2f %11.2f   (loaded p99 target <= 1.5)\n", label,
              a.idleP50 / n.idleP50, a.idleP99 / n.idleP99, a.loadedP50 / n.loadedP50,
              a.loadedP99 / n.loadedP99, a.longCallMs / n.longCallMs);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a connection the server ended fails its call instead
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s AGENT_PORT NGINX_PORT BIG_FILE SERVER_CPUS SECONDS ROUNDS\n",
                 argv[0]);
    return 2;
  }
  const auto agentPort = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const auto nginxPort = static_cast<std::uint16_t>(std::atoi(argv[2]));
  const std::string bigFile = argv[3];
  const std::string serverCpus = argv[4];
  const int seconds = std::max(1, std::atoi(argv[5]));
  const int rounds = std::max(1, std::atoi(argv[6]));

  const std::string dgst = "taskset -c '" + serverCpus + "' openssl dgst -sha256 -r '" + bigFile +
                           "' | cut -d' ' -f1 | tr a-f A-F";
  const std::string digest = nuvarel::test_support::run(dgst);
  if (digest.size() < 64) fail("openssl dgst failed");

  bench::KeptAliveClient shortClient;
  if (!shortClient.connect(agentPort)) fail("cannot connect to the agent");
  std::vector<ShortCall> agentCalls = {
      {"ExecMethod=GetDllVersion&DLLToken=" + shortClient.open(kLibrary), {}},
      {"ExecMethod=Hash&DLLToken=" + shortClient.open(kLibrary) +
           "&Param1=abc&Param2=" + std::to_string(kSha256),
       {}}};
  for (auto& call : agentCalls) {
    call.answer = shortClient.ask(call.query);
    if (!call.answer.starts_with("||0||")) fail(call.query + " answered " + call.answer);
  }
  const std::vector<ShortCall> nginxCalls = {{agentCalls[0].query, agentCalls[0].answer}};

  // One session per load slot, kept for every round (its connection is made anew each round).
  std::vector<bench::KeptAliveClient> hashers(kLongCalls);
  std::vector<std::string> hashQueries;
  for (auto& hasher : hashers) {
    if (!hasher.connect(agentPort)) fail("cannot connect to the agent");
    const std::string token = hasher.open(kLibrary);
    if (token.empty()) fail("the agent opened no session");
    hashQueries.push_back("ExecMethod=HashFile&DLLToken=" + token + "&Param1=" + bigFile +
                          "&Param2=" + std::to_string(kSha256));
  }
  const std::string digestAnswer = "||0||" + digest.substr(0, 64) + "||";
  const Side agent{"the agent", agentPort,
                   [&] {
                     // The agent ends connections idle for a while: the other side's rounds.
                     for (auto& hasher : hashers) {
                       if (!hasher.connect(agentPort)) fail("cannot connect to the agent");
                     }
                   },
                   [&](int slot) {
                     return hashers[static_cast<std::size_t>(slot)].ask(
                                hashQueries[static_cast<std::size_t>(slot)]) == digestAnswer;
                   }};
  const Side nginx{
      "nginx", nginxPort, [] {},
      [&](int) { return nuvarel::test_support::run(dgst).substr(0, 64) == digest.substr(0, 64); }};

  std::vector<std::vector<RoundFigures>> agentRounds, nginxRounds;
  bench::inTurn(
      rounds, [&] { agentRounds.push_back(runRound(agent, agentCalls, seconds)); },
      [&] { nginxRounds.push_back(runRound(nginx, nginxCalls, seconds)); });
  const RoundFigures getter = mediansOf(agentRounds, 0);
  const RoundFigures hash = mediansOf(agentRounds, 1);
  const RoundFigures n = mediansOf(nginxRounds, 0);
  std::printf(
      "A short call idle and while %d long calls run (agent: HashFile SHA-256 in %d "
      "sessions; nginx: %d openssl dgst beside it), servers on CPUs %s, %d rounds of %d "
      "s (medians of rounds):\n",
      kLongCalls, kLongCalls, kLongCalls, serverCpus.c_str(), rounds, seconds);
  std::printf("  %-24s %9s %9s %11s %11s %11s\n", "", "idle p50", "idle p99", "loaded p50",
              "loaded p99", "long call");
  std::printf("  %-24s %9s %9s %11s %11s %11s\n", "", "ms", "ms", "ms", "ms", "ms");
  printRow("nginx (reference)", n);
  printRow("agent GetDllVersion", getter);
  printRow("agent Hash (thread)", hash);
  printRatios("GetDllVersion / nginx", getter, n);
  printRatios("Hash / nginx", hash, n);
  std::printf("  agent loaded p99 / its loaded median: GetDllVersion %.1f, Hash %.1f\n",
              getter.loadedP99 / getter.loadedP50, hash.loadedP99 / hash.loadedP50);
  return 0;
}
