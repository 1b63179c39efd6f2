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
// syscalls: one connection to each server makes CALLS calls while perf stat counts the system
// calls of the server's threads; prints each server's calls per call, the common ones by name.
// memory: opens sessions up to 32, 256 and 1000, 32 per origin, calls each once, and prints
// the agent's resident memory, threads and descriptors right after and after IDLE_SECONDS idle.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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
  bench::inTurn(
      rounds, [&] { agentRounds.push_back(runRound(agent, sessions, seconds)); },
      [&] { nginxRounds.push_back(runRound(nginx, sessions, seconds)); });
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

constexpr const char* kCountedCalls[] = {"read", "write", "poll", "epoll_wait", "futex"};

// Sends `command` to a `perf stat --control` and waits for its acknowledgement.
void controlPerf(int control, int ack, const char* command) {
  if (write(control, command, std::strlen(command)) < 0) fail("perf stat does not listen");
  char reply[16];
  if (read(ack, reply, sizeof reply) <= 0) fail("perf stat does not answer");
}

// The system calls per call that `server` makes over `calls` calls of `query` on one
// connection, counted by the kernel's trace points (perf stat, which does not slow the server
// down as ptrace would); printed, the most common by name; their total.
double countSyscalls(const Server& server, const std::string& origin, const std::string& query,
                     const std::string& answer, int calls) {
  bench::KeptAliveClient client;
  if (!client.connect(server.port, origin)) fail(std::string("cannot connect to ") + server.name);
  for (int c = 0; c < kWarmUpCalls; ++c) {
    if (client.ask(query) != answer) fail(std::string(server.name) + " answered wrong");
  }
  char path[] = "/tmp/keepalive-perf-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) fail("cannot create a file for perf stat");
  close(file);
  int control[2], ack[2];
  if (pipe(control) != 0 || pipe(ack) != 0) fail("no pipes for perf stat");
  std::string events = "raw_syscalls:sys_enter";
  for (const char* name : kCountedCalls) events += std::string(",syscalls:sys_enter_") + name;
  const std::string pid = std::to_string(server.pid);
  const std::string controlFds =
      "fd:" + std::to_string(control[0]) + "," + std::to_string(ack[1]);
  const pid_t perf = fork();
  if (perf == 0) {
    // Its notes on the trace points' formats and on each enable and disable are noise here.
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    execlp("perf", "perf", "stat", "-D", "-1", "--control", controlFds.c_str(), "-x", ",", "-o",
           path, "-e", events.c_str(), "-p", pid.c_str(), nullptr);
    _exit(127);
  }
  close(control[0]);
  close(ack[1]);
  controlPerf(control[1], ack[0], "enable\n");
  for (int c = 0; c < calls; ++c) {
    if (client.ask(query) != answer) fail(std::string(server.name) + " answered wrong");
  }
  controlPerf(control[1], ack[0], "disable\n");
  kill(perf, SIGINT);
  waitpid(perf, nullptr, 0);
  close(control[1]);
  close(ack[0]);

  std::map<std::string, long> counts;  // CSV rows: count,unit,event,...
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find(',');
    const auto second = line.find(',', first + 1);
    const auto third = line.find(',', second + 1);
    if (first == std::string::npos || third == std::string::npos) continue;
    counts[line.substr(second + 1, third - second - 1)] = std::atol(line.c_str());
  }
  std::filesystem::remove(path);
  const double total = static_cast<double>(counts["raw_syscalls:sys_enter"]) / calls;
  if (total <= 0) fail("perf stat counted no system calls of " + pid);
  std::printf("  %-18s %6.2f  ", server.name, total);
  for (const char* name : kCountedCalls) {
    const long count = counts[std::string("syscalls:sys_enter_") + name];
    if (count * 100 >= calls) std::printf(" %s %.2f", name, static_cast<double>(count) / calls);
  }
  std::printf("\n");
  return total;
}

int compareSyscalls(const Server& agent, const Server& nginx, int calls) {
  const Sessions sessions = openSessions(agent.port, 1);
  std::printf("System calls per call over %d calls on one kept-alive connection (perf stat):\n",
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
