// The agent under a long mixed load, driven by run.sh:
//   soak_bench SECONDS
// Needs NUVAREL_AGENT_DIR (the built agent directory). Eight clients, each a page of its own
// origin, make kept-alive calls, and from time to time ask on their session for answers
// they never read; from a ninth origin they open sessions and leave them and connect
// abusively (silent, plain text, half requests, oversize requests, chunked bodies, token
// guessing). InitDLL refused at the session bound is counted, not a failure. The agent's
// descriptors, resident memory and live sessions (private copies) are sampled sixty times and
// printed as they come; at the end the peak of each in the last third of the run is set
// against the middle third's (settled or growing), the calls that failed are counted, and the
// agent must end cleanly on SIGTERM leaving no copy behind.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/process_usage.h"
#include "tests/agent/server/agent_process.h"

namespace {

using agent::testing::AgentProcess;
using agent::testing::bodyOf;
using agent::testing::TlsClient;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 8;
constexpr char kFixture[] = "NuvarelFixtureComponent.dll";

struct Totals {
  std::atomic<long> calls = 0;
  std::atomic<long> failures = 0;         // a well-behaved call without its answer
  std::atomic<long> sessionsLeft = 0;     // sessions opened and never used again
  std::atomic<long> sessionsRefused = 0;  // InitDLL answered "Too many sessions"
  std::atomic<long> abusive = 0;          // abusive connections made
  std::atomic<long> guessAnswers = 0;     // answers to guessed tokens
  std::atomic<long> guessBursts = 0;
  std::atomic<long> slowReaders = 0;
  std::atomic<long> slowestCallMs = 0;  // of the well-behaved calls
};

std::string randomText(std::mt19937& random, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + random() % 26));
  return text;
}

// Sessions are bounded per page: the pages that leave sessions or read slowly come from one
// origin, each well-behaved client from its own.
constexpr char kLeaverOrigin[] = "https://leaver.example";

std::string request(const std::string& query, const std::string& origin = kLeaverOrigin) {
  return "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin + "\r\n\r\n";
}

bool refusedAtTheBound(const std::string& body) {
  return body.starts_with("||-1||Too many sessions");
}

// One client's kept-alive connection with its own session.
class PageClient {
 public:
  PageClient(std::uint16_t port, int index, Totals& totals)
      : port_(port),
        origin_("https://page-" + std::to_string(index) + ".example"),
        totals_(totals) {}

  const std::string& token() const { return token_; }

  void call(std::mt19937& random) {
    if (token_.empty()) {
      const std::string opened = ask("InitDLL=" + std::string(kFixture));
      if (opened.starts_with("-1||Too many sessions")) ++totals_.sessionsRefused;
      if (!opened.starts_with("0||")) return;
      token_ = opened.substr(3);
    }
    std::string query = "ExecMethod=GetDllVersion";
    switch (random() % 3) {
      case 1:
        query = "ExecMethod=RegReadHKCU&Param1=" + randomText(random, 100 + random() % 2000);
        break;
      case 2:
        query = "ExecMethod=SignPkcs7&Param1=" + randomText(random, 50) + "&Param2=1";
        break;
    }
    const std::string answer = ask(query + "&DLLToken=" + token_);
    if (answer.starts_with("-1")) token_.clear();  // expired: open anew
  }

 private:
  // The answer's code and text ("0||..."), or empty after a failure counted.
  std::string ask(const std::string& query) {
    const auto start = Clock::now();
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!connected_) connected_ = client_.connect(port_);
      if (connected_ && client_.send(request(query, origin_))) {
        const std::string body = bodyOf(client_.readResponse());
        if (body.size() > 4) {
          ++totals_.calls;
          const long ms = static_cast<long>(
              std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          long slowest = totals_.slowestCallMs;
          while (ms > slowest && !totals_.slowestCallMs.compare_exchange_weak(slowest, ms)) {
          }
          return body.substr(2, body.size() - 4);
        }
      }
      client_ = {};
      connected_ = false;
    }
    ++totals_.failures;
    return {};
  }

  std::uint16_t port_;
  std::string origin_;
  Totals& totals_;
  TlsClient client_;
  bool connected_ = false;
  std::string token_;
};

void openAndLeaveSession(std::uint16_t port, Totals& totals) {
  TlsClient client;
  const std::string body =
      client.connect(port) && client.send(request("InitDLL=" + std::string(kFixture)))
          ? bodyOf(client.readResponse())
          : std::string();
  if (body.starts_with("||0||")) {
    ++totals.sessionsLeft;
  } else if (refusedAtTheBound(body)) {
    ++totals.sessionsRefused;
  } else {
    ++totals.failures;
  }
}

void abuse(std::uint16_t port, std::mt19937& random, Totals& totals) {
  ++totals.abusive;
  switch (random() % 6) {
    case 0: {  // connects and says nothing
      platform::FileDescriptor silent = agent::testing::connectLoopback(port);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 500));
      break;
    }
    case 1: {  // plain text instead of TLS
      platform::FileDescriptor plain = agent::testing::connectLoopback(port);
      [[maybe_unused]] auto n = ::write(plain.get(), "GET / HTTP/1.1\r\n\r\n", 18);
      break;
    }
    case 2: {  // half a request, then gone
      TlsClient client;
      if (client.connect(port)) client.send("GET /?InitDLL=a.dll HT");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      break;
    }
    case 3: {  // more than a request may hold
      TlsClient client;
      if (client.connect(port)) {
        client.send("GET /?InitDLL=" + std::string(70 * 1024, 'a'));
        client.endsWithoutData();
      }
      break;
    }
    case 4: {  // a chunked body, read and dropped
      TlsClient client;
      if (client.connect(port)) {
        client.send(
            "POST /?InitDLL=nothing.dll HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5\r\nhello\r\n0\r\n\r\n");
        client.readResponse();
      }
      break;
    }
    case 5: {  // guesses tokens until the agent closes the connection
      TlsClient client;
      if (!client.connect(port)) break;
      ++totals.guessBursts;
      std::string burst;
      for (int i = 0; i < 40; ++i) {
        burst += request("ExecMethod=GetDllVersion&DLLToken=" +
                         std::to_string(1 + random() % 0x7FFFFFFF));
      }
      client.send(burst);
      while (!client.readResponse().empty()) ++totals.guessAnswers;
      break;
    }
  }
}

// Asks on the page's own session for answers far larger than its buffers hold, on a
// connection of its own, and never reads them.
void readSlowly(std::uint16_t port, const std::string& token, std::mt19937& random,
                Totals& totals) {
  if (token.empty()) return;
  ++totals.slowReaders;
  TlsClient client;
  if (!client.connect(port, 4096)) return;
  std::string burst;
  for (int i = 0; i < 16; ++i) {
    burst += request("ExecMethod=RegReadHKCU&DLLToken=" + token +
                     "&Param1=" + randomText(random, 30000));
  }
  client.send(burst);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // then leaves
}

void runClient(int index, std::uint16_t port, Clock::time_point end, Totals& totals) {
  std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1);
  PageClient page(port, index, totals);
  auto nextLeftSession = Clock::now();
  while (Clock::now() < end) {
    const unsigned roll = random() % 100;
    if (roll < 85) {
      page.call(random);
    } else if (roll < 95) {
      abuse(port, random, totals);
    } else if (roll < 97) {
      readSlowly(port, page.token(), random, totals);
    } else if (Clock::now() >= nextLeftSession) {
      openAndLeaveSession(port, totals);
      nextLeftSession = Clock::now() + std::chrono::seconds(2);
    }
  }
}

struct Sample {
  double seconds;
  long descriptors;
  long rssKib;
  long sessions;
};

// The peak of `field` over the samples from fraction `from` to `to` of the run.
long peakOf(const std::vector<Sample>& samples, long Sample::*field, double from, double to) {
  const auto n = static_cast<double>(samples.size());
  long peak = 0;
  for (auto i = static_cast<std::size_t>(from * n); i < static_cast<std::size_t>(to * n); ++i) {
    peak = std::max(peak, samples[i].*field);
  }
  return peak;
}

// Whether `field` settles: the peak of the run's last third against that of its middle third
// (the plateau, once start-up and the first sessions are behind). Settled when the last is not
// above the middle by more than 2 % and `slack`.
void printTrend(const char* name, const std::vector<Sample>& samples, long Sample::*field,
                long slack) {
  const long first = peakOf(samples, field, 0, 1.0 / 3);
  const long middle = peakOf(samples, field, 1.0 / 3, 2.0 / 3);
  const long last = peakOf(samples, field, 2.0 / 3, 1);
  const double ratio = middle > 0 ? static_cast<double>(last) / static_cast<double>(middle) : 0;
  std::printf("  %-12s %12ld %14ld %12ld %8.3f  %s\n", name, first, middle, last, ratio,
              last <= middle + middle / 50 + slack ? "settled" : "GROWING");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !std::getenv("NUVAREL_AGENT_DIR")) {
    std::fprintf(stderr, "usage: NUVAREL_AGENT_DIR=DIR %s SECONDS\n", argv[0]);
    return 2;
  }
  const int seconds = std::max(8, std::atoi(argv[1]));
  AgentProcess agent;
  // Sessions left by pages end after a minute idle, at the next sweep.
  agent.writeSettings("sessionTimeoutMinutes = 1\n");
  agent.start();
  if (!agent.waitUntilServing(agent.basePort)) {
    std::fprintf(stderr, "the agent did not start:\n%s\n", agent.standardError().c_str());
    return 1;
  }

  Totals totals;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(runClient, i, agent.basePort, end, std::ref(totals));
  }

  const auto interval = std::chrono::milliseconds(std::max(1000, seconds * 1000 / 60));
  std::vector<Sample> samples;
  std::printf("%8s %12s %10s %9s %9s %9s\n", "seconds", "descriptors", "RSS KiB", "sessions",
              "calls", "failures");
  for (auto next = start + interval; next <= end; next += interval) {
    std::this_thread::sleep_until(next);
    const Sample sample{std::chrono::duration<double>(Clock::now() - start).count(),
                        bench::openDescriptors(agent.pid()),
                        bench::statusField(agent.pid(), "VmRSS:"),
                        bench::entriesIn(agent.copiesDirectory())};
    samples.push_back(sample);
    std::printf("%8.0f %12ld %10ld %9ld %9ld %9ld\n", sample.seconds, sample.descriptors,
                sample.rssKib, sample.sessions, totals.calls.load(), totals.failures.load());
    std::fflush(stdout);
  }
  for (auto& client : clients) client.join();

  std::printf("\nkept-alive calls answered: %ld, failed: %ld, slowest: %ld ms\n",
              totals.calls.load(), totals.failures.load(), totals.slowestCallMs.load());
  std::printf("sessions opened and left: %ld, refused at the session bound: %ld\n",
              totals.sessionsLeft.load(), totals.sessionsRefused.load());
  std::printf("abusive connections: %ld; slow readers: %ld\n", totals.abusive.load(),
              totals.slowReaders.load());
  std::printf("token guesses answered per guessing connection: %.1f (brake at 32)\n",
              totals.guessBursts ? double(totals.guessAnswers) / double(totals.guessBursts) : 0);
  std::printf("peaks by third of the run (the middle third is the reference):\n");
  std::printf("  %-12s %12s %14s %12s %8s\n", "", "first third", "middle (ref)", "last third",
              "last/ref");
  printTrend("descriptors", samples, &Sample::descriptors, 16);
  printTrend("RSS KiB", samples, &Sample::rssKib, 1024);
  printTrend("sessions", samples, &Sample::sessions, 16);

  agent.signal(SIGTERM);
  const int status = agent.waitForExit(60);
  std::printf("SIGTERM: exit status %d, copies left behind: %ld\n", status,
              bench::entriesIn(agent.copiesDirectory()));
  return status == 0 && totals.failures == 0 ? 0 : 1;
}
