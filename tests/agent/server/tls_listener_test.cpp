// The TLS listener on the real loop with real TLS clients; the requests are answered by the
// real response writer with the size of the request they were handed. Every time-out is
// measured by a clock the test moves, so a loaded machine slows the suite but never changes
// what it sees.

#include "agent/listener/tls_listener.h"

#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/listener/response_writer.h"
#include "platform/loop_handover.h"
#include "tests/agent/server/manual_loop_clock.h"
#include "tests/agent/server/test_support.h"

namespace agent {
namespace {

using testing::bodyOf;
using testing::TlsClient;

std::string agentDirectory() {
  const char* directory = std::getenv("NUVAREL_AGENT_DIR");
  return directory ? directory : "(NUVAREL_AGENT_DIR not set)";
}

int openDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The TCP_NODELAY setting of each connection this process accepted on `port`.
std::vector<int> noDelayOfAcceptedSockets(std::uint16_t port) {
  std::vector<int> settings;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    socklen_t size = sizeof local;
    int listening = 0;
    socklen_t flagSize = sizeof listening;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagSize) != 0 || listening) {
      continue;
    }
    int noDelay = 0;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &flagSize);
    settings.push_back(noDelay);
  }
  return settings;
}

class TlsListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // as the agent does: a peer that is gone fails the write
    certificate_ = testing::readFile(agentDirectory() + "/localhost-cert.der");
    key_ = testing::readFile(agentDirectory() + "/localhost-key.der");
    ASSERT_FALSE(certificate_.empty());
    ASSERT_FALSE(key_.empty());
    log_.setKeepLines(100000);
  }

  void start(ListenerLimits limits = {}) {
    listener_ = std::make_unique<TlsListener>(
        log_,
        [this](Connection& connection, std::string_view request,
               std::optional<std::string> origin) {
          handled_.emplace_back(request);
          handledOrigins_.push_back(std::move(origin));
          if (handle_) return handle_(connection, request);
          writeResponse(&connection, log_, 0, std::to_string(request.size()));
          return RequestOutcome{};
        },
        limits, clock_);
    ASSERT_TRUE(listener_->startTlsListener(certificate_, key_, testing::freePortTriple()));
    port_ = listener_->listenPort();
  }

  // Runs `client` on a thread of its own while this thread runs the agent's loop.
  void runClient(const std::function<void()>& client) {
    std::atomic<bool> done = false;
    std::thread thread([&] {
      client();
      done = true;
      g_main_context_wakeup(nullptr);
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    thread.join();
  }

  // Runs `call` on the loop's thread and returns its result; callable from a client.
  template <typename Call>
  auto onLoop(Call call) -> decltype(call()) {
    if (std::this_thread::get_id() == loopThread_) return call();
    using Task = std::packaged_task<decltype(call())()>;
    Task task(std::move(call));
    auto result = task.get_future();
    // A source of its own rather than g_main_context_invoke, which may run the call on this
    // thread when the loop's thread is between two turns.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) {
          platform::handedOverThroughGlib(data);
          (*static_cast<Task*>(data))();
          return gboolean(G_SOURCE_REMOVE);
        },
        &task, nullptr);
    platform::handingOverThroughGlib(&task);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return result.get();
  }
  void advance(unsigned milliseconds) {
    onLoop([&] { clock_.advance(milliseconds); });
  }

  // Waits until `condition`, checked on the loop's thread, holds. The bound only keeps a
  // broken listener from hanging the suite; no outcome depends on it.
  bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const bool onLoopThread = std::this_thread::get_id() == loopThread_;
    while (!onLoop(condition)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (onLoopThread) {
        g_main_context_iteration(nullptr, FALSE);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::size_t connections() {
    return onLoop([&] { return listener_->connectionCount(); });
  }

  std::size_t logCount(std::string_view text) {
    return onLoop([&] {
      std::size_t found = 0;
      const std::u16string wanted(text.begin(), text.end());
      for (const auto& line : log_.logLines()) found += line.find(wanted) != std::u16string::npos;
      return found;
    });
  }
  bool logHas(std::string_view text) { return logCount(text) > 0; }

  const std::thread::id loopThread_ = std::this_thread::get_id();
  testing::ManualLoopClock clock_;
  AgentLog log_;
  std::string certificate_;
  std::string key_;
  std::unique_ptr<TlsListener> listener_;
  std::uint16_t port_ = 0;
  std::vector<std::string> handled_;
  std::vector<std::optional<std::string>> handledOrigins_;
  // Answers in place of the size answer when set.
  std::function<RequestOutcome(Connection&, std::string_view)> handle_;
};

TEST_F(TlsListenerTest, RequestsAreHandedOnWholeAndInOrderOnOneConnection) {
  start();
  const std::string first =
      "GET /a=b/?InitDLL=a.dll HTTP/1.1\r\nHost: x\r\nAuthorization: Basic c2VjcmV0\r\n"
      "Cookie: session=c29tZQ\r\n\r\n";
  const std::string second =
      "POST /?ExecMethod=F&DLLToken=1 HTTP/1.1\r\nContent-Length: 17\r\n\r\n{\"pin\": \"123456\"}";
  const std::string chunked =
      "POST /?ExecMethod=C HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4;ext=1\r\nGET \r\n1a\r\n/?ExecMethod=Smuggled HTTP\r\n0\r\nX-Trailer: t\r\n\r\n";
  const std::string split =
      "GET /?ExecMethod=G&Param1=" + std::string(5000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::string> bodies;
  runClient([&] {
    TlsClient client;
    ASSERT_TRUE(client.connect(port_));
    // Two requests in one record, the same two in two records that arrive together (the
    // second one waits in TLS, where the socket's watch does not see it), a chunked body that
    // looks like a request, then one request split over two records (the pause only makes
    // them arrive apart).
    ASSERT_TRUE(client.send(first + second));
    bodies.push_back(bodyOf(client.readResponse()));
    bodies.push_back(bodyOf(client.readResponse()));
    ASSERT_TRUE(client.sendInOneSegment({first, second}));
    bodies.push_back(bodyOf(client.readResponse()));
    bodies.push_back(bodyOf(client.readResponse()));
    ASSERT_TRUE(client.send(chunked));
    bodies.push_back(bodyOf(client.readResponse()));
    ASSERT_TRUE(client.send(split.substr(0, 3000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(client.send(split.substr(3000)));
    bodies.push_back(bodyOf(client.readResponse()));
  });
  EXPECT_EQ(handled_, (std::vector<std::string>{first, second, first, second, chunked, split}));
  const auto sizeAnswer = [](const std::string& request) {
    return "||0||" + std::to_string(request.size()) + "||";
  };
  EXPECT_EQ(bodies, (std::vector<std::string>{sizeAnswer(first), sizeAnswer(second),
                                              sizeAnswer(first), sizeAnswer(second),
                                              sizeAnswer(chunked), sizeAnswer(split)}));

  // The long request is logged masked and cut, the short ones whole: query values and
  // credential headers hidden, the path and the other headers shown.
  EXPECT_TRUE(
      logHas("SSL_read() Data = GET /a=b/?InitDLL=*** HTTP/1.1\r\nHost: x\r\n"
             "Authorization: ***\r\nCookie: ***\r\n\r\n"));
  EXPECT_FALSE(logHas("a.dll"));
  EXPECT_FALSE(logHas("c2VjcmV0"));
  EXPECT_FALSE(logHas("c29tZQ"));
  EXPECT_FALSE(logHas("123456"));  // a body is not logged
  EXPECT_FALSE(logHas("Smuggled"));
  EXPECT_TRUE(logHas(" ... more ..., performance concern, only show 4000 Bytes"));
  EXPECT_TRUE(logHas("SSL_read() length = " + std::to_string(split.size())));
  EXPECT_TRUE(logHas("Client connected IPv4, IP = 127.0.0.1:" + std::to_string(port_)));
}

TEST_F(TlsListenerTest, KeepsOnlyHttp11ConnectionsThatDoNotAskToClose) {
  start();
  const struct {
    const char* request;
    bool kept;
  } cases[] = {
      {"GET /?InitDLL=a.dll HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    runClient([&] {
      TlsClient client;
      ASSERT_TRUE(client.connect(port_));
      // Answers go out without waiting for the client's delayed acknowledgement.
      EXPECT_EQ(onLoop([&] { return noDelayOfAcceptedSockets(port_); }), std::vector<int>{1});
      ASSERT_TRUE(client.send(c.request));
      const std::string response = client.readResponse();
      const std::string length = "Content-Length: " + std::to_string(bodyOf(response).size());
      const std::string expectedTail =
          std::string(c.kept ? "Connection: keep-alive\r\n" : "") + length + "\r\n\r\n";
      EXPECT_EQ(response.substr(239, expectedTail.size()), expectedTail) << c.request;
      EXPECT_EQ(response.find("Connection"), c.kept ? 239 : std::string::npos) << c.request;
      if (c.kept) {
        ASSERT_TRUE(client.send(c.request));
        EXPECT_FALSE(client.readResponse().empty());
      } else {
        EXPECT_TRUE(client.endsWithoutData()) << c.request;
      }
    });
    listener_->stopTlsListener();
    start();
  }
}

TEST_F(TlsListenerTest, RefusesRequestsWhoseSizeOrBodyCannotBeFramed) {
  start();
  const std::string refused[] = {
      "GET /?InitDLL=" + std::string(70 * 1024, 'a'),
      "POST /?ExecMethod=F HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
          std::string(70 * 1024, 'a'),
      "POST /?ExecMethod=F HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST /?ExecMethod=F HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc",
      // which length holds is left open: the rest could be taken for a request of its own
      "POST /?ExecMethod=F HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 29\r\n\r\n"
      "GET /?ExecMethod=G HTTP/1.1\r\n",
  };
  for (const auto& request : refused) {
    runClient([&] {
      TlsClient client;
      ASSERT_TRUE(client.connect(port_));
      client.send(request);
      EXPECT_TRUE(client.endsWithoutData()) << request.substr(0, 80);
    });
  }
  EXPECT_TRUE(handled_.empty());
  EXPECT_EQ(logCount("Request too large, refused Socket"), std::size(refused));
}

TEST_F(TlsListenerTest, AbusiveClientsNeitherBlockOthersNorLeakDescriptors) {
  start();
  // Warm up once so that lazily opened files (e.g. the random source) are already counted.
  runClient([&] {
    TlsClient client;
    ASSERT_TRUE(client.connect(port_));
    client.send("GET / HTTP/1.0\r\n\r\n");
    client.readResponse();
  });
  ASSERT_TRUE(waitFor([&] { return listener_->connectionCount() == 0; }));
  const int before = openDescriptors();

  runClient([&] {
    std::vector<platform::FileDescriptor> abusive;
    std::vector<std::unique_ptr<TlsClient>> stalled;
    for (int i = 0; i < 40; ++i) abusive.push_back(testing::connectLoopback(port_));  // silent
    for (int i = 0; i < 20; ++i) {  // plain text instead of TLS
      abusive.push_back(testing::connectLoopback(port_));
      [[maybe_unused]] auto n = ::write(abusive.back().get(), "GET / HTTP/1.1\r\n\r\n", 18);
    }
    for (int i = 0; i < 20; ++i) {  // a record header that promises more than ever comes
      abusive.push_back(testing::connectLoopback(port_));
      [[maybe_unused]] auto n = ::write(abusive.back().get(), "\x16\x03\x01\x02\x00\x01", 6);
    }
    for (int i = 0; i < 20; ++i) {  // a finished handshake, half a request
      stalled.push_back(std::make_unique<TlsClient>());
      ASSERT_TRUE(stalled.back()->connect(port_));
      stalled.back()->send("GET /?InitDLL=a.dll HT");
    }
    TlsClient good;
    ASSERT_TRUE(good.connect(port_));
    ASSERT_TRUE(good.send("GET /?InitDLL=a.dll HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(bodyOf(good.readResponse()), "||0||32||");
  });
  // Every abusive client has gone away now; the agent notices and frees each.
  EXPECT_TRUE(waitFor([&] { return listener_->connectionCount() == 0; }));
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(handled_.size(), 2u);
}

TEST_F(TlsListenerTest, TheRequestTimerStartsAgainAfterEveryAnswer) {
  start({.idleTimeoutMs = 1000});
  runClient([&] {
    // Kept alive and busy well past the time-out counted from the accept.
    TlsClient busy;
    ASSERT_TRUE(busy.connect(port_));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(busy.send("GET / HTTP/1.1\r\n\r\n"));
      EXPECT_EQ(bodyOf(busy.readResponse()), "||0||18||") << i;
      advance(900);
    }
    ASSERT_TRUE(busy.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(bodyOf(busy.readResponse()), "||0||18||");
    // Idle for the whole time-out after its last answer, it is closed.
    advance(999);
    EXPECT_EQ(connections(), 1u);
    advance(1);
    EXPECT_TRUE(busy.endsWithoutData());

    // A request that is never completed is bounded by the same time.
    TlsClient slow;
    ASSERT_TRUE(slow.connect(port_));
    ASSERT_TRUE(slow.send("GET /?InitDLL=a.dll HTTP/1.1\r\nHo"));
    advance(1000);
    EXPECT_TRUE(slow.endsWithoutData());
  });
  // Only the cut request is an error; a connection kept for more requests is not.
  EXPECT_EQ(logCount("ERROR - No complete request in time, Socket"), 1u);
  EXPECT_EQ(logCount(" - No request in time, closing idle Socket"), 1u);
  EXPECT_EQ(handled_.size(), 4u);
}

TEST_F(TlsListenerTest, IdleConnectionsTimeOutAndTheOldestMakesRoomAtTheBound) {
  start({.maxConnections = 4, .idleTimeoutMs = 500});
  runClient([&] {
    std::vector<platform::FileDescriptor> silent;
    for (std::size_t i = 0; i < 4; ++i) {
      silent.push_back(testing::connectLoopback(port_));
      ASSERT_TRUE(waitFor([&] { return listener_->connectionCount() == i + 1; }));
      advance(1);
    }
    // At the bound, the connection that waited longest gives way to the new one.
    TlsClient good;
    ASSERT_TRUE(good.connect(port_));
    ASSERT_TRUE(good.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(good.readResponse().empty());
    char byte;
    EXPECT_EQ(::read(silent[0].get(), &byte, 1), 0);
    // None of the others before its time is up; each of them once it is, and so is the
    // kept-alive good one.
    advance(495);
    EXPECT_EQ(connections(), 4u);
    advance(5);
    for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_EQ(::read(silent[i].get(), &byte, 1), 0);
    EXPECT_TRUE(good.endsWithoutData());
  });
  // Connections opened ahead of need, as a browser's preconnects, are no error.
  EXPECT_EQ(logCount(" - No request in time, closing idle Socket"), 4u);
  EXPECT_FALSE(logHas("ERROR"));
  EXPECT_EQ(connections(), 0u);
}

TEST_F(TlsListenerTest, AtTheBoundTheOriginHoldingTheMostConnectionsGivesOneUp) {
  start({.maxConnections = 4});
  runClient([&] {
    // The page's connection waits longest; three of another page's came after it.
    std::vector<std::unique_ptr<TlsClient>> clients;
    const auto connectFrom = [&](const std::string& origin) {
      clients.push_back(std::make_unique<TlsClient>());
      ASSERT_TRUE(clients.back()->connect(port_));
      ASSERT_TRUE(clients.back()->send("GET / HTTP/1.1\r\nOrigin: " + origin + "\r\n\r\n"));
      EXPECT_FALSE(clients.back()->readResponse().empty());
      advance(1);
    };
    connectFrom("https://bank.example");
    for (int i = 0; i < 3; ++i) connectFrom("https://flood.example");
    TlsClient newcomer;
    ASSERT_TRUE(newcomer.connect(port_));
    ASSERT_TRUE(newcomer.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(newcomer.readResponse().empty());
    EXPECT_TRUE(clients[1]->endsWithoutData()) << "the flood's longest waiting";
    // The bank's connection is still served.
    ASSERT_TRUE(clients[0]->send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(clients[0]->readResponse().empty());
  });
  // The handler is given the origin each request was counted by.
  using Origins = std::vector<std::optional<std::string>>;
  const std::string flood = "https://flood.example";
  EXPECT_EQ(handledOrigins_,
            (Origins{"https://bank.example", flood, flood, flood, std::nullopt, std::nullopt}));
}

// Answers "GET /?large" with far more than a peer's buffers hold, and notes its connection.
class StalledAnswerTest : public TlsListenerTest {
 protected:
  void SetUp() override {
    TlsListenerTest::SetUp();
    handle_ = [&](Connection& connection, std::string_view request) {
      const bool large = request.starts_with("GET /?large");
      if (large) stalled_.push_back(dynamic_cast<ConnectionRecord*>(&connection));
      writeResponse(&connection, log_, 0, large ? std::string(32 << 20, 'l') : "small");
      return RequestOutcome{};
    };
  }
  // A client with a small receive buffer that asks for the large answer and never reads it;
  // returns once the listener waits for it to take more.
  std::unique_ptr<TlsClient> stallOne() {
    const std::size_t index = onLoop([&] { return stalled_.size(); });
    auto client = std::make_unique<TlsClient>();
    EXPECT_TRUE(client->connect(port_, 4096));
    EXPECT_TRUE(client->send("GET /?large HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(
        waitFor([&] { return stalled_.size() > index && stalled_[index]->waitingToWrite(); }));
    return client;
  }

  std::vector<ConnectionRecord*> stalled_;  // valid while their connections are open
};

TEST_F(StalledAnswerTest, APeerThatStopsReadingItsAnswerIsClosedInTime) {
  start({.idleTimeoutMs = 300});
  runClient([&] {
    auto stalled = stallOne();
    advance(299);
    EXPECT_EQ(connections(), 1u);
    advance(1);
    EXPECT_TRUE(stalled->readsToTheEnd());
  });
  EXPECT_TRUE(logHas("Answer not taken in time, Socket"));
  EXPECT_EQ(connections(), 0u);
}

TEST_F(StalledAnswerTest, PeersThatStopReadingGiveWayAtTheBoundLongestWaitingFirst) {
  start({.maxConnections = 2, .idleTimeoutMs = 300});
  runClient([&] {
    auto first = stallOne();
    advance(1);
    auto second = stallOne();
    // The next client is served at once; the first stalled one made room for it.
    TlsClient next;
    ASSERT_TRUE(next.connect(port_));
    ASSERT_TRUE(next.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(bodyOf(next.readResponse()), "||0||small||");
    EXPECT_TRUE(first->readsToTheEnd());
    EXPECT_EQ(connections(), 2u);
  });
  EXPECT_FALSE(logHas("Answer not taken in time"));
  EXPECT_FALSE(logHas("Too many connections"));
}

TEST_F(TlsListenerTest, AConnectionThatGuessesTokensIsClosedAndLoggedOnceAMinute) {
  start();
  handle_ = [&](Connection& connection, std::string_view request) {
    const bool guess = request.starts_with("GET /?guess");
    writeResponse(&connection, log_, -1, guess ? "unknown" : "known");
    return RequestOutcome{guess};
  };
  const std::string guess = "GET /?guess HTTP/1.1\r\n\r\n";
  // Sends `first` guesses, moves the clock on, sends `then` more and a request with a known
  // token; returns how many answers came before the connection ended.
  const auto answersTo = [&](int first, unsigned pauseMs, int then) {
    int answers = 0;
    runClient([&] {
      TlsClient client;
      ASSERT_TRUE(client.connect(port_));
      std::string burst;
      for (int i = 0; i < first; ++i) burst += guess;
      if (!burst.empty()) {
        ASSERT_TRUE(client.send(burst));
      }
      for (int i = 0; i < first; ++i) answers += !client.readResponse().empty();
      advance(pauseMs);
      burst.clear();
      for (int i = 0; i < then; ++i) burst += guess;
      client.send(burst + "GET /?known HTTP/1.1\r\n\r\n");
      for (int i = 0; i <= then && !client.readResponse().empty(); ++i) ++answers;
    });
    return answers;
  };
  const struct {
    int first;
    unsigned pauseMs;
    int then;
    int answers;
  } cases[] = {
      {0, 0, 40, 32},      // the 32nd unknown token within a second is the last answered
      {31, 999, 5, 32},    // a sliding second, not a fixed one
      {31, 1000, 31, 63},  // 31 a second is allowed, and the known token answered
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answersTo(c.first, c.pauseMs, c.then), c.answers)
        << c.first << " then " << c.then << " after " << c.pauseMs << " ms";
  }
  EXPECT_EQ(logCount("Too many unknown DllTokens, closing Socket"), 1u);  // two within a minute
  advance(TlsListener::kGuessLogPeriodMs);
  answersTo(0, 0, 32);
  EXPECT_EQ(logCount("Too many unknown DllTokens, closing Socket"), 2u);
}

TEST_F(TlsListenerTest, UnknownTokensBeyondTheProcessWideBurstHoldTheirConnectionBack) {
  start();
  handle_ = [&](Connection& connection, std::string_view request) {
    writeResponse(&connection, log_, -1, "unknown");
    return RequestOutcome{request.starts_with("GET /?guess")};
  };
  const std::string guess = "GET /?guess HTTP/1.1\r\n\r\n";
  const std::string known = "GET /?known HTTP/1.1\r\n\r\n";
  const auto handled = [&] { return onLoop([&] { return handled_.size(); }); };
  const auto knownHandled = [&](std::size_t since) {
    return onLoop([&] { return std::count(handled_.begin() + since, handled_.end(), known); });
  };
  // A request on a connection of its own, answered after every event that was ready before
  // it: a request that was free to be served by then has been.
  const auto servedBehind = [&] {
    TlsClient marker;
    return marker.connect(port_) && marker.send("GET /?marker HTTP/1.1\r\n\r\n") &&
           !marker.readResponse().empty();
  };
  runClient([&] {
    // The burst, from connections that each stay below their own brake.
    constexpr std::size_t kPerConnection = 16;
    for (std::size_t answered = 0; answered < UnknownTokenBrake::kBurst;) {
      TlsClient client;
      ASSERT_TRUE(client.connect(port_));
      std::string burst;
      for (std::size_t i = 0; i < kPerConnection; ++i) burst += guess;
      ASSERT_TRUE(client.send(burst));
      for (std::size_t i = 0; i < kPerConnection; ++i) ASSERT_FALSE(client.readResponse().empty());
      answered += kPerConnection;
    }
    // A fresh connection: its first guess is answered, its next request waits its time.
    TlsClient late;
    ASSERT_TRUE(late.connect(port_));
    const std::size_t before = handled();
    ASSERT_TRUE(late.send(guess + known));
    EXPECT_FALSE(late.readResponse().empty());
    ASSERT_TRUE(servedBehind());
    EXPECT_EQ(knownHandled(before), 0);
    advance(UnknownTokenBrake::kSlowdownMs - 1);
    ASSERT_TRUE(servedBehind());
    EXPECT_EQ(knownHandled(before), 0);
    advance(1);
    EXPECT_FALSE(late.readResponse().empty());
    EXPECT_EQ(knownHandled(before), 1);
    // The bucket refilled meanwhile: guesses are answered at once again.
    ASSERT_TRUE(late.send(guess + guess));
    EXPECT_FALSE(late.readResponse().empty());
    EXPECT_FALSE(late.readResponse().empty());
  });
}

TEST_F(TlsListenerTest, ServesOthersWhileAHandlerRunsTheLoopAgain) {
  // Dialogs no longer run a loop of their own, but a handler that runs the loop again must
  // still be safe: other connections are served meanwhile, a connection may end while its own
  // handler still runs, and an answer that takes longer than the idle time-out still gets out.
  start({.idleTimeoutMs = 300});
  std::atomic<bool> inHandler = false;
  bool dialogOpen = false;
  handle_ = [&](Connection& connection, std::string_view request) {
    if (request.starts_with("GET /?dialog")) {
      dialogOpen = true;
      inHandler = true;
      EXPECT_TRUE(waitFor([&] { return !dialogOpen; }));
      clock_.advance(1000);
      writeResponse(&connection, log_, 0, "dialog");
    } else if (request.starts_with("GET /?close")) {
      dialogOpen = false;
      writeResponse(&connection, log_, 0, "closed");
    } else {
      // A large answer, then the loop runs on while the peer leaves: the write fails and the
      // connection is closed under this handler.
      writeResponse(&connection, log_, 0, std::string(1 << 20, 'b'));
      inHandler = true;
      EXPECT_TRUE(waitFor([&] { return logHas("SSL_write() totally writen"); }));
      EXPECT_TRUE(logHas("Socket closed, Socket"));
    }
    inHandler = false;
    return RequestOutcome{};
  };
  const auto waitForHandler = [&] {
    while (!inHandler) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  runClient([&] {
    auto leaving = std::make_unique<TlsClient>();
    ASSERT_TRUE(leaving->connect(port_));
    ASSERT_TRUE(leaving->send("GET /?big HTTP/1.1\r\n\r\n"));
    waitForHandler();
    leaving.reset();

    TlsClient dialog;
    TlsClient other;
    ASSERT_TRUE(dialog.connect(port_));
    ASSERT_TRUE(dialog.send("GET /?dialog HTTP/1.1\r\n\r\n"));
    waitForHandler();
    ASSERT_TRUE(other.connect(port_));
    ASSERT_TRUE(other.send("GET /?close HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(bodyOf(other.readResponse()), "||0||closed||");
    EXPECT_EQ(bodyOf(dialog.readResponse()), "||0||dialog||");
  });
  EXPECT_EQ(handled_.size(), 3u);
  advance(300);
  EXPECT_TRUE(waitFor([&] { return listener_->connectionCount() == 0; }));
}

TEST_F(TlsListenerTest, StoppingWhileARequestIsHandledEndsItsConnectionAfterward) {
  // An exit chosen while a request's dialog is open stops the listener under that request.
  start();
  handle_ = [&](Connection& connection, std::string_view) {
    listener_->stopTlsListener();
    writeResponse(&connection, log_, 0, "too late");
    return RequestOutcome{};
  };
  runClient([&] {
    TlsClient client;
    ASSERT_TRUE(client.connect(port_));
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(client.endsWithoutData());
  });
  EXPECT_EQ(listener_->connectionCount(), 0u);
  EXPECT_FALSE(testing::connectLoopback(port_));
}

TEST_F(TlsListenerTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
  start();
  std::vector<platform::FileDescriptor> waiting;  // queued, not yet accepted
  for (int i = 0; i < 8; ++i) waiting.push_back(testing::connectLoopback(port_));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit scarce = saved;
  scarce.rlim_cur = static_cast<rlim_t>(openDescriptors() + 2);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);

  const std::string failure = "Invalid socket = 24(";
  const bool failed = waitFor([&] { return logHas(failure); });
  // However often the loop turns, accepting waits for the pause to end.
  for (int i = 0; i < 1000; ++i) g_main_context_iteration(nullptr, FALSE);
  const std::size_t whilePaused = logCount(failure);
  clock_.advance(100);
  for (int i = 0; i < 1000; ++i) g_main_context_iteration(nullptr, FALSE);
  const std::size_t afterPause = logCount(failure);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(failed);
  EXPECT_EQ(whilePaused, 1u);
  EXPECT_EQ(afterPause, 2u);

  // With descriptors again, the queued connections are taken and others served.
  clock_.advance(100);
  waiting.clear();
  runClient([&] {
    TlsClient client;
    ASSERT_TRUE(client.connect(port_));
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(bodyOf(client.readResponse()), "||0||18||");
  });
  EXPECT_TRUE(waitFor([&] { return listener_->connectionCount() == 0; }));
}

TEST_F(TlsListenerTest, CertificateAndKeyProblemsStopTheStart) {
  const auto directory =
      std::filesystem::temp_directory_path() / ("listener-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  const std::string command = std::string(std::getenv("NUVAREL_MAKECERT")) + " " +
                              (directory / "other.der").string() + " " +
                              (directory / "other-key.der").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string otherKey = testing::readFile(directory / "other-key.der");
  std::filesystem::remove_all(directory);

  const struct {
    std::string certificate;
    std::string key;
    const char* line;
  } cases[] = {
      {"", key_, "SSL_CTX_use_certificate_ASN1() <= 0"},
      {certificate_.substr(0, 100), key_, "SSL_CTX_use_certificate_ASN1() <= 0"},
      {certificate_, "", "SSL_CTX_use_PrivateKey_ASN1() <= 0"},
      {certificate_, key_.substr(0, 200), "SSL_CTX_use_PrivateKey_ASN1() <= 0"},
      {certificate_, otherKey, "Private key does not match the public certificate"},
  };
  for (const auto& c : cases) {
    AgentLog log;
    TlsListener listener(log, [](Connection&, std::string_view, std::optional<std::string>) {
      return RequestOutcome{};
    });
    EXPECT_FALSE(listener.startTlsListener(c.certificate, c.key, testing::freePortTriple()))
        << c.line;
    ASSERT_FALSE(log.logLines().empty());
    const std::u16string& last = log.logLines().back();
    EXPECT_NE(last.find(std::u16string(c.line, c.line + std::strlen(c.line))), std::u16string::npos)
        << c.line;
  }
}

}  // namespace
}  // namespace agent
