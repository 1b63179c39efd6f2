#include "agent/listener/tls_listener.h"

#include <arpa/inet.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <utility>

#include "agent/listener/request_framing.h"
#include "agent/listener/request_parser.h"

namespace agent {
namespace {

// A burst of connections must not make others wait for SYN retries: the queue holds as many
// as the connection bound.
constexpr int kListenBacklog = 128;
constexpr int kReadBlock = 4096;
constexpr int kAcceptsPerEvent = 16;
constexpr unsigned kAcceptPauseMs = 100;
constexpr std::size_t kLoggedDataLimit = 4000;
constexpr std::string_view kLoggedDataCut =
    " ... more ..., performance concern, only show 4000 Bytes";

std::string openSslReason() {
  char reason[256] = "";
  ERR_error_string_n(ERR_peek_last_error(), reason, sizeof reason);
  ERR_clear_error();
  return reason;
}

}  // namespace

TlsListener::TlsListener(AgentLog& log, RequestHandler handler, ListenerLimits limits,
                         LoopClock& clock)
    : log_(log), handler_(std::move(handler)), limits_(limits), clock_(clock) {}

TlsListener::~TlsListener() { stopTlsListener(); }

bool TlsListener::startTlsListener(std::string_view certificateDer, std::string_view privateKeyDer,
                                   std::uint16_t basePort) {
  if (!createTlsContext(certificateDer, privateKeyDer)) return false;
  int taken = 0;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    listenPort_ = static_cast<std::uint16_t>(basePort + attempt);
    const int error = openListener(listenPort_);
    if (error == 0) return true;
    if (error == EADDRINUSE) ++taken;
  }
  if (taken == kPortAttempts) {
    log_.logError("Ports " + std::to_string(basePort) + " to " +
                  std::to_string(basePort + kPortAttempts - 1) +
                  " are all taken (basePort = " + std::to_string(basePort) +
                  "): end the program that holds them (ss -ltnp names it), or set basePort in "
                  "the agent's settings to the first of " +
                  std::to_string(kPortAttempts) + " free ports");
  }
  return false;
}

bool TlsListener::createTlsContext(std::string_view certificateDer,
                                   std::string_view privateKeyDer) {
  tlsContext_.reset(SSL_CTX_new(TLS_server_method()));
  if (!tlsContext_) {
    log_.logError("SSL_CTX_new(method) return NULL");
    ERR_clear_error();
    return false;
  }
  // A write that would block is offered again later from the response's own buffer.
  SSL_CTX_set_mode(tlsContext_.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Browsers end connections without a TLS close notice; that is an ordinary close here, not
  // an error (requests are framed by their own header block and length).
  SSL_CTX_set_options(tlsContext_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A record is read with one call rather than its header first and its body next.
  SSL_CTX_set_read_ahead(tlsContext_.get(), 1);

  const auto* certificate = reinterpret_cast<const unsigned char*>(certificateDer.data());
  if (certificateDer.empty() ||
      SSL_CTX_use_certificate_ASN1(tlsContext_.get(), static_cast<int>(certificateDer.size()),
                                   certificate) <= 0) {
    log_.logError("SSL_CTX_use_certificate_ASN1() <= 0");
    ERR_clear_error();
    return false;
  }
  // Decoded first so that a key of another certificate is told apart from an unreadable one.
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(privateKeyDer.data());
  ossl::Ptr<EVP_PKEY> key(
      privateKeyDer.empty()
          ? nullptr
          : d2i_AutoPrivateKey(nullptr, &keyBytes, static_cast<long>(privateKeyDer.size())));
  if (!key) {
    log_.logError("SSL_CTX_use_PrivateKey_ASN1() <= 0");
    ERR_clear_error();
    return false;
  }
  if (X509_check_private_key(SSL_CTX_get0_certificate(tlsContext_.get()), key.get()) != 1) {
    log_.logError("Private key does not match the public certificate");
    ERR_clear_error();
    return false;
  }
  if (SSL_CTX_use_PrivateKey(tlsContext_.get(), key.get()) <= 0 ||
      SSL_CTX_check_private_key(tlsContext_.get()) != 1) {
    log_.logError("SSL_CTX_use_PrivateKey_ASN1() <= 0");
    ERR_clear_error();
    return false;
  }
  return true;
}

int TlsListener::openListener(std::uint16_t port) {
  log_.logNumber("Creation socket port", port);
  platform::FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) {
    const int error = errno;
    log_.logErrorNumber("Socket creation failed : Critical Error", error);
    return error;
  }
  log_.logMessage("Creation socket : success!");

  // A restarted agent takes its port back while connections of the old one linger in TIME_WAIT;
  // a port that another program listens on is still refused.
  const int on = 1;
  setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

  log_.logNumber("Bind socket port", port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    log_.logErrorNumber("Unable to bind socket", error);
    return error;
  }
  log_.logMessage("Bind socket : success!");

  if (listen(socket.get(), kListenBacklog) != 0) {
    const int error = errno;
    log_.logErrorNumber("Unable to listen", error);
    return error;
  }
  listenSocket_ = std::move(socket);
  watchListener();
  return 0;
}

void TlsListener::watchListener() {
  listenWatch_ = platform::LoopSource(g_unix_fd_source_new(listenSocket_.get(), G_IO_IN),
                            G_SOURCE_FUNC(onListenerReadable), this);
}

void TlsListener::stopAccepting() {
  // Bounded, so that a client that keeps connecting cannot hold the end up.
  for (std::size_t taken = 0;
       listenSocket_ && taken < limits_.maxConnections && acceptConnections();
       taken += kAcceptsPerEvent) {
  }
  accepting_ = false;
  listenWatch_.reset();
  acceptPause_.reset();
  listenSocket_.reset();
  // A kept connection that waits is closed, unless a request has come on it that the loop
  // has not read yet: its read watch hands that on. Closing frees records, so the ones to
  // close are picked first.
  std::vector<ConnectionRecord*> waiting;
  for (const auto& record : connections_) {
    if (!record->lastOrigin.empty() && !record->answering && record->received.empty() &&
        record->onlyWaiting() && !record->hasUnreadData()) {
      waiting.push_back(record.get());
    }
  }
  for (ConnectionRecord* record : waiting) closeConnection(*record);
}

bool TlsListener::finishConnections(unsigned milliseconds) {
  bool expired = false;
  const std::unique_ptr<LoopTimer> timer =
      clock_.startTimer(milliseconds, [&expired] { expired = true; });
  while (!connections_.empty() && !expired) g_main_context_iteration(nullptr, TRUE);
  return connections_.empty();
}

void TlsListener::stopTlsListener() {
  // A connection whose request is being handled further up the stack (a handler that ran the
  // loop again, as the drain at exit does) is freed once that call returns.
  for (const auto& record : connections_) {
    record->closed = true;
    record->stopWatches();
  }
  freeClosedRecords();
  listenWatch_.reset();
  acceptPause_.reset();
  if (listenSocket_) {
    shutdown(listenSocket_.get(), SHUT_RDWR);
    listenSocket_.reset();
  }
}

gboolean TlsListener::onListenerReadable(gint, GIOCondition, gpointer self) {
  auto* listener = static_cast<TlsListener*>(self);
  try {
    listener->acceptConnections();
  } catch (const std::exception& error) {
    listener->log_.logError(error.what());
  } catch (...) {
  }
  return G_SOURCE_CONTINUE;
}

bool TlsListener::acceptConnections() {
  for (int i = 0; i < kAcceptsPerEvent; ++i) {
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    platform::FileDescriptor socket(accept4(listenSocket_.get(), reinterpret_cast<sockaddr*>(&peer),
                                            &peerSize, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return false;
      log_.logErrorNumber("Invalid socket", error);
      // Out of descriptors or memory, the connection stays queued and the listener readable:
      // accepting waits a moment rather than spin the loop until some are freed.
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        pauseAccepting();
      }
      return false;
    }
    if (peer.ss_family == AF_INET) {
      // The agent's own port, not the peer's, as the agent always reported it.
      char address[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, address,
                sizeof address);
      char value[INET_ADDRSTRLEN + 8];
      std::snprintf(value, sizeof value, "%s:%d", address, listenPort_);
      log_.logInfo("Client connected IPv4, IP", std::string_view(value));
    }
    acceptOne(std::move(socket));
  }
  return true;
}

void TlsListener::pauseAccepting() {
  listenWatch_.reset();
  acceptPause_ = clock_.startTimer(kAcceptPauseMs, [this] {
    acceptPause_.reset();
    watchListener();
  });
}

void TlsListener::acceptOne(platform::FileDescriptor socket) {
  if (!servesPeer(socket.get())) return;
  if (connections_.size() >= limits_.maxConnections && !makeRoom()) {
    log_.logErrorNumber("Too many connections, refused Socket", socket.get());
    return;
  }
  ossl::Ptr<SSL> tls(SSL_new(tlsContext_.get()));
  if (!tls || SSL_set_fd(tls.get(), socket.get()) != 1) {
    log_.logError("SSL accept socket : FAIL");
    ERR_clear_error();
    return;
  }
  const int accepted = SSL_accept(tls.get());
  if (accepted <= 0) {
    const int error = SSL_get_error(tls.get(), accepted);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      log_.logError("SSL accept socket : FAIL");
      ERR_clear_error();
      return;
    }
  }
  // Small answers go out at once instead of waiting for the peer's delayed acknowledgement.
  const int on = 1;
  setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  log_.logNumber("SSL accept socket", socket.get());
  connections_.push_back(std::make_unique<ConnectionRecord>(
      *this, std::move(socket), std::move(tls), limits_.idleTimeoutMs, clock_));
  // The handshake may have left more than it took in TLS, which the socket's watch cannot see.
  onSocketEvent(*connections_.back());
}

// Only the account that runs the agent is served: 127.0.0.1 is open to every account of the
// machine, root's included, and a session acts with this user's keys and files. A peer whose
// owner cannot be found is refused too.
bool TlsListener::servesPeer(int socket) {
  const std::optional<uid_t> owner = peerOwners_.peerOwner(socket);
  if (owner && *owner == ::geteuid()) return true;
  const std::uint32_t now = clock_.now();
  if (!lastStrangerLog_ || now - *lastStrangerLog_ >= kStrangerLogPeriodMs) {
    lastStrangerLog_ = now;
    log_.logErrorNumber("Connection of another account refused, uid",
                        owner ? static_cast<std::int32_t>(*owner) : -1);
  }
  return false;
}

bool TlsListener::makeRoom() {
  // A peer that stopped reading its answer waits like one that sends nothing: otherwise a
  // page could hold every place with answers it never takes. The longest waiting of the
  // origin holding the most connections goes, so that one page's many idle connections (or
  // its prompt) never push another page's out first.
  std::map<std::string_view, std::size_t> held;
  for (const auto& record : connections_) {
    if (!record->closed) ++held[record->lastOrigin];
  }
  const std::uint32_t now = clock_.now();
  const auto rank = [&](const ConnectionRecord& record) {
    return std::pair(held[record.lastOrigin], now - record.waitingSince);
  };
  ConnectionRecord* oldest = nullptr;
  for (const auto& record : connections_) {
    if (!record->onlyWaiting()) continue;
    if (!oldest || rank(*record) > rank(*oldest)) oldest = record.get();
  }
  if (!oldest) return false;
  closeConnection(*oldest);
  return true;
}

void TlsListener::onSocketEvent(ConnectionRecord& record) {
  try {
    serve(record);
  } catch (const std::exception& error) {
    log_.logError(error.what());
  } catch (...) {
  }
}

void TlsListener::onIdleTimeout(ConnectionRecord& record) {
  if (!record.waitingToWrite() && record.busy()) return;
  try {
    if (record.waitingToWrite()) {
      log_.logErrorNumber("Answer not taken in time, Socket", record.socket());
    } else if (record.received.empty()) {
      // Browsers open connections ahead of need and keep used ones for more: one that no
      // request came on is ordinary.
      log_.logNumber("No request in time, closing idle Socket", record.socket());
    } else {
      log_.logErrorNumber("No complete request in time, Socket", record.socket());
    }
    closeConnection(record);
  } catch (const std::exception& error) {
    log_.logError(error.what());
  } catch (...) {
  }
}

void TlsListener::runConnectionCall(ConnectionRecord& record, const std::function<void()>& call) {
  ++record.activeCalls;
  try {
    if (call) call();
  } catch (const std::exception& error) {
    log_.logError(error.what());
  } catch (...) {
  }
  --record.activeCalls;
  onSocketEvent(record);
}

void TlsListener::serve(ConnectionRecord& record) {
  for (;;) {
    if (record.closed) {
      if (record.activeCalls == 0) freeClosedRecords();
      return;
    }
    if (record.failed) {
      closeConnection(record);
      return;
    }
    if (record.busy()) break;
    if (record.answering) {
      record.answering = false;
      if (!record.keepAlive || !accepting_) {
        closeConnection(record);
        return;
      }
      record.restartRequestTimer();
    }
    if (record.readingPaused()) break;

    const RequestFrame frame = frameRequest(record.received);
    if (frame.status == RequestFrame::Complete) {
      record.keepAlive = frame.keepAlive && accepting_;
      handleRequest(record, frame.size);
      continue;
    }
    if (frame.status == RequestFrame::Refused) {
      log_.logErrorNumber("Request too large, refused Socket", record.socket());
      closeConnection(record);
      return;
    }
    if (!record.socketReadable && !record.tlsHasPending()) break;
    const ReadOutcome outcome = readAvailable(record);
    if (outcome == ReadOutcome::Closed) {
      closeConnection(record);
      return;
    }
    if (outcome == ReadOutcome::WouldBlock) break;
  }
  record.updateWatches();
}

TlsListener::ReadOutcome TlsListener::readAvailable(ConnectionRecord& record) {
  char block[kReadBlock];
  record.socketReadable = false;
  ERR_clear_error();
  const int n = SSL_read(record.tls(), block, sizeof block);
  if (n > 0) {
    record.received.append(block, static_cast<std::size_t>(n));
    return ReadOutcome::Data;
  }
  switch (SSL_get_error(record.tls(), n)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return ReadOutcome::WouldBlock;
    case SSL_ERROR_SSL:
      log_.logErrorText("SSL error", openSslReason());
      return ReadOutcome::Closed;
    default:  // the peer closed the connection, with or without telling TLS
      ERR_clear_error();
      return ReadOutcome::Closed;
  }
}

void TlsListener::handleRequest(ConnectionRecord& record, std::size_t size) {
  const std::string request = record.received.substr(0, size);
  record.received.erase(0, size);
  record.answering = true;
  std::optional<std::string> origin = requestOrigin(request);
  record.lastOrigin = origin.value_or(ConnectionRecord::kNoOrigin);

  log_.logInfo("SSL cipher", std::string_view(SSL_get_cipher_name(record.tls())));
  log_.logNumber("SSL_read() length", static_cast<std::int32_t>(request.size()));
  // A body is never shown: unlike the query, nothing masks what a page may put there.
  const std::size_t headerSize = request.find("\r\n\r\n") + 4;
  std::string shown = maskQueryValues(std::string_view(request).substr(0, headerSize));
  if (request.size() > kLoggedDataLimit) {
    shown.resize(std::min(shown.size(), kLoggedDataLimit));
    shown.append(kLoggedDataCut);
  }
  log_.logInfo("SSL_read() Data", std::string_view(shown));

  // A handler that throws has left the request without its answer: end the connection
  // rather than keep the client waiting.
  ++record.activeCalls;
  try {
    const RequestOutcome outcome = handler_(record, request, std::move(origin));
    if (outcome.unknownToken) {
      const std::uint32_t now = clock_.now();
      if (record.guessBrake.noteUnknownToken(now)) brakeGuessing(record);
      if (unknownTokens_.noteUnknownToken(now)) {
        record.pauseReading(UnknownTokenBrake::kSlowdownMs);
      }
    }
  } catch (const std::exception& error) {
    log_.logError(error.what());
    record.failed = true;
  } catch (...) {
    record.failed = true;
  }
  --record.activeCalls;
}

void TlsListener::brakeGuessing(ConnectionRecord& record) {
  // Closed once its answer is out; a new connection starts a new count but pays for a TCP
  // and TLS handshake first.
  record.keepAlive = false;
  const std::uint32_t now = clock_.now();
  if (lastGuessLog_ && now - *lastGuessLog_ < kGuessLogPeriodMs) return;
  lastGuessLog_ = now;
  log_.logErrorNumber("Too many unknown DllTokens, closing Socket", record.socket());
}

void TlsListener::closeConnection(ConnectionRecord& record) {
  if (record.closed) return;
  log_.logNumber("Socket closed, Socket", record.socket());
  record.closed = true;
  record.stopWatches();
  if (record.activeCalls == 0) freeClosedRecords();
}

void TlsListener::freeClosedRecords() {
  std::erase_if(connections_,
                [](const auto& record) { return record->closed && record->activeCalls == 0; });
}

}  // namespace agent
