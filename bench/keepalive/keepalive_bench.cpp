// The agent against nginx on kept-alive connections, and the agent's memory as sessions
// accumulate; bench/agent_vs_nginx.sh starts both servers and drives it:
//   keepalive_bench calls AGENT_PORT AGENT_PID NGINX_PORT NGINX_PID SECONDS ROUNDS CLIENTS
//   keepalive_bench memory AGENT_PORT AGENT_PID IDLE_SECONDS
//   keepalive_bench syscalls AGENT_PORT AGENT_PID NGINX_PORT NGINX_WORKER_PID CALLS
// calls: CLIENTS connections, each a page of its own origin with a session on the fixture
// library, make GetDllVersion calls one after the other for SECONDS; nginx gets the same
// requests and answers the agent's text. Every answer is checked. Rounds alternate which server
// goes first; each figure is the median over rounds: the server's CPU time (its process and
// children, /proc/PID/stat) per call, and the calls' p50 and p99 as the clients saw them.
// syscalls: one connection to each server makes CALLS calls while strace counts the system
// calls of the server's threads; prints each server's calls per call, by name.
// memory: opens sessions up to 32, 256 and 1000, 32 per origin, calls each once, and prints
// the agent's resident memory, threads and descriptors right after and after IDLE_SECONDS idle.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/kept_alive_client.h"
#include "bench/support/process_usage.h"
#include "bench/support/timings.h"

namespace {

constexpr char kFixture[] = "NuvarelFixtureComponent.dll";
constexpr int kWarmUpCalls = 50;
constexpr std::size_t kSessionsPerOrigin = 32;

struct Server {
  const char* name;
  std::uint16_t port;
  pid_t pid;
};

struct RoundFigures {
  double cpuMicrosecondsPerCall = 0;
  double p50Ms = 0;
  double p99Ms = 0;
  double callsPerSecond = 0;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "keepalive_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string originOf(std::size_t index) {
  return "https://page-" + std::to_string(index) + ".example";
}

// Each client's session query, opened on the agent; and the answer every call must get.
struct Sessions {
  std::vector<std::string> queries;
  std::string answer;
};

Sessions openSessions(std::uint16_t agentPort, int clients) {
  Sessions sessions;
  for (int i = 0; i < clients; ++i) {
    bench::KeptAliveClient client;
    if (!client.connect(agentPort, originOf(static_cast<std::size_t>(i))))
      fail("cannot connect to the agent");
    const std::string token = client.open(kFixture);
    if (token.empty()) fail("the agent opened no session");
    sessions.queries.push_back("ExecMethod=GetDllVersion&DLLToken=" + token);
    const std::string answer = client.ask(sessions.queries.back());
    if (!answer.starts_with("||0||")) fail("GetDllVersion answered " + answer);
    if (!sessions.answer.empty() && answer != sessions.answer) fail("answers differ");
    sessions.answer = answer;
  }
  return sessions;
}

// One round against `server`: every client on its own connection, started together after a
// warm-up, for `seconds`.
RoundFigures runRound(const Server& server, const Sessions& sessions, int seconds) {
  const std::size_t clients = sessions.queries.size();
  std::vector<std::unique_ptr<bench::KeptAliveClient>> connections;
  for (std::size_t i = 0; i < clients; ++i) {
    connections.push_back(std::make_unique<bench::KeptAliveClient>());
    if (!connections.back()->connect(server.port, originOf(i)))
      fail(std::string("cannot connect to ") + server.name);
  }
  std::atomic<bool> go = false;
  std::atomic<std::size_t> ready = 0;
  std::atomic<long> wrong = 0;
  std::vector<std::vector<double>> times(clients);
  bench::Clock::time_point end;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      auto& client = *connections[i];
      const std::string& query = sessions.queries[i];
      for (int c = 0; c < kWarmUpCalls; ++c) {
        if (client.ask(query) != sessions.answer) ++wrong;
      }
      ++ready;
      while (!go) std::this_thread::yield();
      while (bench::Clock::now() < end) {
        const auto start = bench::Clock::now();
        const bool right = client.ask(query) == sessions.answer;
        times[i].push_back(bench::millisecondsSince(start));
        if (!right) {
          ++wrong;
          return;
        }
      }
    });
  }
  while (ready < clients) std::this_thread::yield();
  const double cpuBefore = bench::cpuSecondsOfTree(server.pid);
  const auto start = bench::Clock::now();
  end = start + std::chrono::seconds(seconds);
  go = true;
  for (auto& thread : threads) thread.join();
  const double cpu = bench::cpuSecondsOfTree(server.pid) - cpuBefore;
  const double elapsed = bench::millisecondsSince(start) / 1000;
  if (wrong != 0)
    fail(std::string(server.name) + " gave " + std::to_string(wrong.load()) +
         " wrong or missing answers");

  std::vector<double> all;
  for (const auto& each : times) all.insert(all.end(), each.begin(), each.end());
  const auto calls = static_cast<double>(all.size());
  return {cpu * 1e6 / calls, bench::percentile(all, 0.5), bench::percentile(all, 0.99),
          calls / elapsed};
}

RoundFigures mediansOf(const std::vector<RoundFigures>& rounds) {
  const auto of = [&](double RoundFigures::*field) {
    std::vector<double> values;
    for (const auto& round : rounds) values.push_back(round.*field);
    return bench::median(values);
  };
  return {of(&RoundFigures::cpuMicrosecondsPerCall), of(&RoundFigures::p50Ms),
          of(&RoundFigures::p99Ms), of(&RoundFigures::callsPerSecond)};
}

void printRow(const char* label, const RoundFigures& figures) {
  std::printf("  %-18s %10.1f %10.3f %10.3f %10.0f\n", label, figures.cpuMicrosecondsPerCall,
              figures.p50Ms, figures.p99Ms, figures.callsPerSecond);
}

int compareCalls(const Server& agent, const Server& nginx, int seconds, int rounds, int clients) {
  const Sessions sessions = openSessions(agent.port, clients);
  std::vector<RoundFigures> agentRounds, nginxRounds;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      agentRounds.push_back(runRound(agent, sessions, seconds));
      nginxRounds.push_back(runRound(nginx, sessions, seconds));
    } else {
      nginxRounds.push_back(runRound(nginx, sessions, seconds));
      agentRounds.push_back(runRound(agent, sessions, seconds));
    }
  }
  const RoundFigures a = mediansOf(agentRounds);
  const RoundFigures n = mediansOf(nginxRounds);
  std::printf(
      "%d kept-alive connection(s) calling one after the other, %d rounds of %d s, the "
      "servers taking turns (medians of rounds):\n",
      clients, rounds, seconds);
  std::printf("  %-18s %10s %10s %10s %10s\n", "", "CPU us/call", "p50 ms", "p99 ms", "calls/s");
  printRow("nginx (reference)", n);
  printRow("agent", a);
  std::printf("  %-18s %10.2f %10.2f %10.2f %10.2f   (CPU target <= 1.25)\n", "ratio agent/nginx",
              a.cpuMicrosecondsPerCall / n.cpuMicrosecondsPerCall, a.p50Ms / n.p50Ms,
              a.p99Ms / n.p99Ms, a.callsPerSecond / n.callsPerSecond);
  return 0;
}

// True once `tracer` traces every thread of `pid`.
bool tracesEveryThread(pid_t pid, pid_t tracer) {
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end;
       it.increment(error)) {
    std::ifstream status(it->path() / "status");
    std::string line;
    while (std::getline(status, line) && !line.starts_with("TracerPid:")) {
    }
    if (std::atol(line.c_str() + std::strlen("TracerPid:")) != tracer) return false;
  }
  return !error;
}

// The counts of `strace -c`'s table, by system call.
std::map<std::string, long> straceCounts(const std::string& path) {
  std::map<std::string, long> counts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // % time, seconds, usecs/call, calls, [errors,] name
    if (words.size() < 5 || !std::isdigit(static_cast<unsigned char>(words[0][0])) ||
        words.back() == "total")
      continue;
    counts[words.back()] += std::atol(words[3].c_str());
  }
  return counts;
}

// The system calls per call that `server` makes over `calls` calls of `query` on one
// connection, printed by name; their total.
double countSyscalls(const Server& server, const std::string& origin, const std::string& query,
                     const std::string& answer, int calls) {
  bench::KeptAliveClient client;
  if (!client.connect(server.port, origin)) fail(std::string("cannot connect to ") + server.name);
  for (int c = 0; c < kWarmUpCalls; ++c) {
    if (client.ask(query) != answer) fail(std::string(server.name) + " answered wrong");
  }
  char path[] = "/tmp/keepalive-strace-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) fail("cannot create a file for strace");
  close(file);
  const std::string pid = std::to_string(server.pid);
  const pid_t tracer = fork();
  if (tracer == 0) {
    execlp("strace", "strace", "-f", "-c", "-q", "-o", path, "-p", pid.c_str(), nullptr);
    _exit(127);
  }
  while (!tracesEveryThread(server.pid, tracer)) {
    if (waitpid(tracer, nullptr, WNOHANG) == tracer) fail("strace cannot trace " + pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int c = 0; c < calls; ++c) {
    if (client.ask(query) != answer) fail(std::string(server.name) + " answered wrong");
  }
  kill(tracer, SIGINT);
  waitpid(tracer, nullptr, 0);
  const auto counts = straceCounts(path);
  std::filesystem::remove(path);
  std::vector<std::pair<long, std::string>> byCount;
  long total = 0;
  for (const auto& [name, count] : counts) {
    byCount.emplace_back(count, name);
    total += count;
  }
  std::sort(byCount.rbegin(), byCount.rend());
  std::printf("  %-18s %6.2f  ", server.name, static_cast<double>(total) / calls);
  for (const auto& [count, name] : byCount) {
    if (count * 100 >= calls) std::printf(" %s %.2f", name.c_str(), static_cast<double>(count) / calls);
  }
  std::printf("\n");
  return static_cast<double>(total) / calls;
}

int compareSyscalls(const Server& agent, const Server& nginx, int calls) {
  const Sessions sessions = openSessions(agent.port, 1);
  std::printf("System calls per call over %d calls on one kept-alive connection (strace -c):\n",
              calls);
  const double n = countSyscalls(nginx, originOf(0), sessions.queries[0], sessions.answer, calls);
  const double a = countSyscalls(agent, originOf(0), sessions.queries[0], sessions.answer, calls);
  std::printf("  %-18s %6.2f\n", "ratio agent/nginx", a / n);
  return 0;
}

struct MemorySample {
  long rssKib;
  long threads;
  long descriptors;
};

MemorySample sampleOf(pid_t pid) {
  return {bench::statusField(pid, "VmRSS:"), bench::statusField(pid, "Threads:"),
          bench::openDescriptors(pid)};
}

int measureMemory(const Server& agent, int idleSeconds) {
  const std::vector<std::size_t> steps = {0, 32, 256, 1000};
  std::printf(
      "The agent's memory with sessions on the fixture library, %zu per origin, each "
      "called once:\n",
      kSessionsPerOrigin);
  std::printf("  %8s %12s %8s %6s   %s\n", "sessions", "RSS KiB", "threads", "fds",
              ("after " + std::to_string(idleSeconds) + " s idle: RSS KiB, threads").c_str());
  std::vector<long> idleRss;
  std::size_t opened = 0;
  for (const std::size_t step : steps) {
    while (opened < step) {
      const std::size_t origin = opened / kSessionsPerOrigin;
      bench::KeptAliveClient client;
      if (!client.connect(agent.port, originOf(origin))) fail("cannot connect to the agent");
      for (; opened < step && opened / kSessionsPerOrigin == origin; ++opened) {
        const std::string token = client.open(kFixture);
        if (token.empty()) fail("InitDLL refused at session " + std::to_string(opened + 1));
        if (!client.ask("ExecMethod=GetDllVersion&DLLToken=" + token).starts_with("||0||"))
          fail("the call of session " + std::to_string(opened + 1) + " failed");
      }
    }
    const MemorySample now = sampleOf(agent.pid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const MemorySample idle = sampleOf(agent.pid);
    idleRss.push_back(idle.rssKib);
    std::printf("  %8zu %12ld %8ld %6ld   %12ld %8ld\n", step, now.rssKib, now.threads,
                now.descriptors, idle.rssKib, idle.threads);
    std::fflush(stdout);
  }
  std::printf(
      "  idle RSS with 256 sessions over 32 (reference): %ld / %ld KiB = %.2f "
      "(target near 1)\n",
      idleRss[2], idleRss[1], static_cast<double>(idleRss[2]) / idleRss[1]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a connection the server ended fails its call instead
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto number = [&](int index) { return std::atoi(argv[index]); };
  if (mode == "calls" && argc == 9) {
    const Server agent{"the agent", static_cast<std::uint16_t>(number(2)), number(3)};
    const Server nginx{"nginx", static_cast<std::uint16_t>(number(4)), number(5)};
    return compareCalls(agent, nginx, std::max(1, number(6)), std::max(1, number(7)),
                        std::max(1, number(8)));
  }
  if (mode == "syscalls" && argc == 7) {
    const Server agent{"agent", static_cast<std::uint16_t>(number(2)), number(3)};
    const Server nginx{"nginx (reference)", static_cast<std::uint16_t>(number(4)), number(5)};
    return compareSyscalls(agent, nginx, std::max(1, number(6)));
  }
  if (mode == "memory" && argc == 5) {
    return measureMemory({"the agent", static_cast<std::uint16_t>(number(2)), number(3)},
                         std::max(0, number(4)));
  }
  std::fprintf(stderr,
               "usage: %s calls AGENT_PORT AGENT_PID NGINX_PORT NGINX_PID SECONDS ROUNDS "
               "CLIENTS\n       %s syscalls AGENT_PORT AGENT_PID NGINX_PORT NGINX_WORKER_PID "
               "CALLS\n       %s memory AGENT_PORT AGENT_PID IDLE_SECONDS\n",
               argv[0], argv[0], argv[0]);
  return 2;
}
