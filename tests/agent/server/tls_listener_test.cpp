// The TLS listener on the real loop with real TLS clients; the requests are answered by the
// real response writer with the size of the request they were handed.

#include "agent/listener/tls_listener.h"

#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "agent/listener/response_writer.h"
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

class TlsListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // as the agent does: a peer that is gone fails the write
    certificate_ = testing::readFile(agentDirectory() + "/localhost-cert.der");
    key_ = testing::readFile(agentDirectory() + "/localhost-key.der");
    ASSERT_FALSE(certificate_.empty());
    ASSERT_FALSE(key_.empty());
  }

  void start(ListenerLimits limits = {}) {
    listener_ = std::make_unique<TlsListener>(
        log_,
        [this](Connection& connection, std::string_view request) {
          handled_.emplace_back(request);
          if (handle_) {
            handle_(connection, request);
          } else {
            writeResponse(&connection, log_, 0, std::to_string(request.size()));
          }
        },
        limits);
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

  // Runs the loop until `condition` holds, for at most `seconds`.
  bool loopUntil(const std::function<bool()>& condition, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  bool logHas(std::string_view text) const {
    for (const auto& line : log_.logLines()) {
      if (std::u16string_view(line).find(std::u16string(text.begin(), text.end())) !=
          std::u16string_view::npos) {
        return true;
      }
    }
    return false;
  }

  AgentLog log_;
  std::string certificate_;
  std::string key_;
  std::unique_ptr<TlsListener> listener_;
  std::uint16_t port_ = 0;
  std::vector<std::string> handled_;
  // Answers in place of the size answer when set.
  std::function<void(Connection&, std::string_view)> handle_;
};

TEST_F(TlsListenerTest, RequestsAreHandedOnWholeAndInOrderOnOneConnection) {
  log_.setKeepLines(1000);
  start();
  const std::string first = "GET /?InitDLL=a.dll HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string second =
      "POST /?ExecMethod=F&DLLToken=1 HTTP/1.1\r\nContent-Length: 17\r\n\r\n{\"pin\": \"123456\"}";
  const std::string split =
      "GET /?ExecMethod=G&Param1=" + std::string(5000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::string> bodies;
  runClient([&] {
    TlsClient client;
    ASSERT_TRUE(client.connect(port_));
    // Two requests in one record, then one split over two records with a pause between.
    ASSERT_TRUE(client.send(first + second));
    bodies.push_back(bodyOf(client.readResponse()));
    bodies.push_back(bodyOf(client.readResponse()));
    ASSERT_TRUE(client.send(split.substr(0, 3000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(client.send(split.substr(3000)));
    bodies.push_back(bodyOf(client.readResponse()));
  });
  ASSERT_EQ(handled_.size(), 3u);
  EXPECT_EQ(handled_[0], first);
  EXPECT_EQ(handled_[1], second);
  EXPECT_EQ(handled_[2], split);
  EXPECT_EQ(bodies, (std::vector<std::string>{"||0||" + std::to_string(first.size()) + "||",
                                              "||0||" + std::to_string(second.size()) + "||",
                                              "||0||" + std::to_string(split.size()) + "||"}));

  // The long request is logged masked and cut, the short ones whole.
  const std::string cutLine = "SSL_read() Data = GET /?ExecMethod=***&Param1=***";
  EXPECT_TRUE(logHas("SSL_read() Data = GET /?InitDLL=***"));
  EXPECT_FALSE(logHas("a.dll"));
  EXPECT_FALSE(logHas("123456"));  // a body is not logged
  EXPECT_TRUE(logHas(" ... more ..., performance concern, only show 4000 Bytes"));
  EXPECT_TRUE(logHas("SSL_read() length = " + std::to_string(split.size())));
  EXPECT_TRUE(logHas("Client connected IPv4, IP = 127.0.0.1:" + std::to_string(port_)));
}

TEST_F(TlsListenerTest, ClosesAfterTheAnswerUnlessTheClientKeepsTheConnection) {
  start();
  runClient([&] {
    TlsClient client;
    ASSERT_TRUE(client.connect(port_));
    ASSERT_TRUE(client.send("GET /?InitDLL=a.dll HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(bodyOf(client.readResponse()), "||0||32||");
    EXPECT_TRUE(client.endsWithoutData());
  });
  runClient([&] {
    TlsClient client;
    ASSERT_TRUE(client.connect(port_));
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_FALSE(client.readResponse().empty());
    EXPECT_TRUE(client.endsWithoutData());
  });
  EXPECT_TRUE(loopUntil([&] { return listener_->connectionCount() == 0; }));
}

TEST_F(TlsListenerTest, RefusesARequestBeyondTheLimit) {
  start();
  runClient([&] {
    TlsClient client;
    ASSERT_TRUE(client.connect(port_));
    client.send("GET /?InitDLL=" + std::string(70 * 1024, 'a'));
    EXPECT_TRUE(client.endsWithoutData());
  });
  EXPECT_TRUE(handled_.empty());
  EXPECT_TRUE(logHas("Request too large, refused Socket"));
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
  ASSERT_TRUE(loopUntil([&] { return listener_->connectionCount() == 0; }));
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
  EXPECT_TRUE(loopUntil([&] { return listener_->connectionCount() == 0; }));
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(handled_.size(), 2u);
}

TEST_F(TlsListenerTest, IdleConnectionsTimeOutAndMakeRoomAtTheBound) {
  start({.maxConnections = 4, .idleTimeoutMs = 500});
  runClient([&] {
    std::vector<platform::FileDescriptor> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(testing::connectLoopback(port_));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // At the bound, the connection that waited longest gives way to the new one.
    TlsClient good;
    ASSERT_TRUE(good.connect(port_));
    ASSERT_TRUE(good.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(good.readResponse().empty());
    char byte;
    EXPECT_EQ(::read(silent[0].get(), &byte, 1), 0);
    // The others are closed once their time is up, and so is the kept-alive good one.
    for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_EQ(::read(silent[i].get(), &byte, 1), 0);
    EXPECT_TRUE(good.endsWithoutData());
  });
  EXPECT_TRUE(logHas("No complete request in time, Socket"));
  EXPECT_EQ(listener_->connectionCount(), 0u);
}

TEST_F(TlsListenerTest, APeerThatStopsReadingItsAnswerGivesWayInTime) {
  // One connection at a time: a stalled answer that kept its connection would shut out
  // everyone else.
  start({.maxConnections = 1, .idleTimeoutMs = 300});
  handle_ = [&](Connection& connection, std::string_view request) {
    writeResponse(&connection, log_, 0,
                  request.starts_with("GET /?large") ? std::string(32 << 20, 'l') : "small");
  };
  runClient([&] {
    TlsClient stalled;
    ASSERT_TRUE(stalled.connect(port_, 4096));
    ASSERT_TRUE(stalled.send("GET /?large HTTP/1.1\r\n\r\n"));
    // Refused while the stalled answer holds the one place, served once it has given way.
    std::string answer;
    for (int attempt = 0; attempt < 100 && answer.empty(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      TlsClient next;
      if (next.connect(port_) && next.send("GET / HTTP/1.1\r\n\r\n")) {
        answer = bodyOf(next.readResponse());
      }
    }
    EXPECT_EQ(answer, "||0||small||");
  });
  EXPECT_TRUE(logHas("Answer not taken in time, Socket"));
}

TEST_F(TlsListenerTest, ServesOthersWhileAHandlerRunsTheLoopAgain) {
  // A component may show a dialog, whose nested loop runs inside the handler: other
  // connections are served meanwhile, a connection may end while its own handler still runs,
  // and a dialog open longer than the idle time-out still gets its answer out.
  start({.idleTimeoutMs = 300});
  std::atomic<bool> inHandler = false;
  bool dialogOpen = false;
  handle_ = [&](Connection& connection, std::string_view request) {
    if (request.starts_with("GET /?dialog")) {
      dialogOpen = true;
      inHandler = true;
      const auto shown = std::chrono::steady_clock::now();
      ASSERT_TRUE(loopUntil([&] {
        return !dialogOpen && std::chrono::steady_clock::now() - shown > std::chrono::seconds(1);
      }));
      writeResponse(&connection, log_, 0, "dialog");
    } else if (request.starts_with("GET /?close")) {
      dialogOpen = false;
      writeResponse(&connection, log_, 0, "closed");
    } else {
      // A large answer, then the loop runs on while the peer leaves: the write fails and the
      // connection is closed under this handler.
      writeResponse(&connection, log_, 0, std::string(1 << 20, 'b'));
      inHandler = true;
      ASSERT_TRUE(loopUntil([&] { return logHas("SSL_write() totally writen"); }));
      EXPECT_TRUE(logHas("Socket closed, Socket"));
    }
    inHandler = false;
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
  EXPECT_TRUE(loopUntil([&] { return listener_->connectionCount() == 0; }));
}

TEST_F(TlsListenerTest, StoppingWhileARequestIsHandledEndsItsConnectionAfterward) {
  // An exit chosen while a request's dialog is open stops the listener under that request.
  start();
  handle_ = [&](Connection& connection, std::string_view) {
    listener_->stopTlsListener();
    writeResponse(&connection, log_, 0, "too late");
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
  log_.setKeepLines(1000);
  start();
  std::vector<platform::FileDescriptor> waiting;  // queued, not yet accepted
  for (int i = 0; i < 8; ++i) waiting.push_back(testing::connectLoopback(port_));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit scarce = saved;
  scarce.rlim_cur = static_cast<rlim_t>(openDescriptors() + 2);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  const std::u16string failure = u"Invalid socket = " + std::u16string(u"24(");
  std::size_t failures = 0;
  for (const auto& line : log_.logLines()) failures += line.find(failure) != std::u16string::npos;
  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, 10u);  // a few tries while out of descriptors, not one per loop turn

  // With descriptors again, the queued connections are taken and others served.
  waiting.clear();
  runClient([&] {
    TlsClient client;
    ASSERT_TRUE(client.connect(port_));
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(bodyOf(client.readResponse()), "||0||18||");
  });
  EXPECT_TRUE(loopUntil([&] { return listener_->connectionCount() == 0; }));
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
    TlsListener listener(log, [](Connection&, std::string_view) {});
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
