#pragma once
// The agent's HTTPS listener on 127.0.0.1: the TLS server context, the listening socket on
// the first free one of three ports, and every accepted connection, all driven by watches on
// the agent's loop (the GLib main loop of its main thread). Component calls run on the
// sessions' own threads; their answers come back to the loop, which writes them. The process
// must ignore SIGPIPE: a peer that is gone makes a write fail rather than end the process.

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/listener/connection_record.h"
#include "agent/listener/loop_clock.h"
#include "platform/loop_source.h"
#include "agent/listener/request_outcome.h"
#include "agent/listener/unknown_token_brake.h"
#include "agent/log/agent_log.h"
#include "platform/file_descriptor.h"
#include "platform/net/socket_owner.h"
#include "platform/ossl.h"

namespace agent {

struct ListenerLimits {
  // Connections open at once; at the bound, the one that has waited longest (for a request,
  // or for its peer to take an answer) makes room for a new one.
  std::size_t maxConnections = 128;
  // A connection must complete a request this long after it was accepted or after its last
  // answer, or it is closed; so is one whose peer takes no part of an answer for this long.
  unsigned idleTimeoutMs = 15000;
};

class TlsListener {
 public:
  static constexpr int kPortAttempts = 3;

  // Called with one complete request (header block and any body) and its origin
  // (requestOrigin); answers on `connection`, now or later through its callbacks. A connection that
  // names unknown session tokens in a burst (TokenGuessBrake) is closed after the answer; past the
  // process-wide burst (UnknownTokenBrake) its next request waits.
  using RequestHandler = std::function<RequestOutcome(
      Connection& connection, std::string_view request, std::optional<std::string> origin)>;
  // A connection closed for guessing tokens is logged once in this time at most, so that a
  // flood of them cannot flood the log.
  static constexpr unsigned kGuessLogPeriodMs = 60000;
  // Connections of other accounts are closed before the TLS handshake; they are logged once
  // in this time at most.
  static constexpr unsigned kStrangerLogPeriodMs = 60000;

  TlsListener(AgentLog& log, RequestHandler handler, ListenerLimits limits = {},
              LoopClock& clock = systemLoopClock());
  ~TlsListener();
  TlsListener(const TlsListener&) = delete;
  TlsListener& operator=(const TlsListener&) = delete;

  // Builds the TLS context from the DER certificate and private key, checks that they
  // belong together and listens on basePort, basePort + 1 or basePort + 2, the first that
  // can be bound. Logs each failure; false when the agent cannot serve.
  bool startTlsListener(std::string_view certificateDer, std::string_view privateKeyDer,
                        std::uint16_t basePort);
  // The first step of an orderly end: takes the connections the kernel has already queued,
  // then closes the listening socket, so that a later attempt is refused at once rather than
  // reset after it has sent its request. From then on every connection ends once it has no
  // request under way: one kept open for more requests at once, the others after the answer
  // to the request that comes on them (the handler decides that answer).
  void stopAccepting();
  // Serves the connections left on the loop until each has ended, or until `milliseconds`
  // have passed; true when none is left. After stopAccepting.
  bool finishConnections(unsigned milliseconds);
  // Closes every connection and the listening socket. A connection whose request is still
  // being handled is freed once its handler returns.
  void stopTlsListener();

  std::uint16_t listenPort() const { return listenPort_; }
  std::size_t connectionCount() const { return connections_.size(); }

  // Loop callbacks of the connection records.
  void onSocketEvent(ConnectionRecord& record);
  void onIdleTimeout(ConnectionRecord& record);
  void runConnectionCall(ConnectionRecord& record, const std::function<void()>& call);

 private:
  bool createTlsContext(std::string_view certificateDer, std::string_view privateKeyDer);
  // 0 once listening on `port`, otherwise the errno of the step that failed (logged).
  int openListener(std::uint16_t port);
  static gboolean onListenerReadable(gint fd, GIOCondition condition, gpointer self);
  // Takes a batch of queued connections; false once the queue is empty or broken.
  bool acceptConnections();
  void watchListener();
  void pauseAccepting();
  void acceptOne(platform::FileDescriptor socket);
  bool servesPeer(int socket);
  bool makeRoom();
  // Reads and hands on requests until the connection waits for data or a response.
  void serve(ConnectionRecord& record);
  enum class ReadOutcome { Data, WouldBlock, Closed };
  ReadOutcome readAvailable(ConnectionRecord& record);
  void handleRequest(ConnectionRecord& record, std::size_t size);
  void brakeGuessing(ConnectionRecord& record);
  void closeConnection(ConnectionRecord& record);
  void freeClosedRecords();

  AgentLog& log_;
  RequestHandler handler_;
  ListenerLimits limits_;
  LoopClock& clock_;
  ossl::Ptr<SSL_CTX> tlsContext_;
  platform::FileDescriptor listenSocket_;
  platform::LoopSource listenWatch_;                  // the listening socket's watch, unless paused
  std::unique_ptr<LoopTimer> acceptPause_;  // puts the watch back after a pause
  std::optional<std::uint32_t> lastGuessLog_;
  UnknownTokenBrake unknownTokens_;
  platform::SocketOwnerLookup peerOwners_;
  std::optional<std::uint32_t> lastStrangerLog_;
  std::uint16_t listenPort_ = 0;
  bool accepting_ = true;  // false from stopAccepting on
  std::vector<std::unique_ptr<ConnectionRecord>> connections_;
};

}  // namespace agent
