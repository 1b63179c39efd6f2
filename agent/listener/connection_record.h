#pragma once
// One accepted client connection: its socket, its TLS session and what the listener keeps
// for it between loop events. Owned by the listener's connection list.

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "agent/listener/connection.h"
#include "agent/listener/loop_clock.h"
#include "platform/loop_source.h"
#include "agent/listener/token_guess_brake.h"
#include "platform/file_descriptor.h"
#include "platform/ossl.h"

namespace agent {

class TlsListener;

class ConnectionRecord final : public Connection {
 public:
  // `idleTimeoutMs` bounds both the wait for a request and a write that the peer does not
  // take, measured by `clock`.
  ConnectionRecord(TlsListener& listener, platform::FileDescriptor socket, ossl::Ptr<SSL> tls,
                   unsigned idleTimeoutMs, LoopClock& clock);
  ~ConnectionRecord() override;

  WriteResult writeChunk(std::string_view chunk) override;
  void whenWritable(std::function<void()> retry) override;
  void after(unsigned milliseconds, std::function<void()> next) override;
  bool keepsAlive() const override { return keepAlive; }
  void awaitAnswer() override { ++activeCalls; }
  void answerDelivered() override;

  int socket() const { return socket_.get(); }
  SSL* tls() const { return tls_.get(); }

  // Data received and not yet handed on as a request.
  std::string received;
  // Set when the loop found the socket readable, cleared by the next read. Without it (and
  // with nothing left in TLS) the listener waits for the loop instead of reading only to learn
  // that nothing has come: the socket's watch is level-triggered, so no data is missed.
  bool socketReadable = false;
  // Set when the transport failed; the listener closes the connection at its next look.
  bool failed = false;
  // Set while a request is being handled or a callback of this connection runs.
  int activeCalls = 0;
  // Set when the connection was closed while a call was active; freed once it returns.
  bool closed = false;
  // Set from a request being handed on until its response is out.
  bool answering = false;
  // Whether the connection stays open once the current response is out.
  bool keepAlive = true;
  // Loop clock milliseconds since which the connection waits: for a request (since it was
  // accepted or last answered) or for the peer to take more of an answer.
  std::uint32_t waitingSince;
  // The Origin header of its last request: empty before the first, kNoOrigin for a request
  // without one. At the bound, the origin holding the most connections gives one up; once one
  // request has been served, a kept connection may be closed while it waits, since its client
  // knows to send again on a new one.
  static constexpr char kNoOrigin[] = "(none)";
  std::string lastOrigin;
  // Counts the session tokens this connection named that no session has.
  TokenGuessBrake guessBrake;

  // True while a response is being written: reading of the next request waits for it.
  bool busy() const { return activeCalls > 0 || !pendingCalls_.empty() || writeRetry_ != nullptr; }
  // True while a write waits for the peer to take data.
  bool waitingToWrite() const { return writeRetry_ != nullptr; }
  // True while the connection only waits, for a request or for its peer to read: it can be
  // closed to make room without cutting a request that is being handled or paced out.
  bool onlyWaiting() const { return !closed && activeCalls == 0 && pendingCalls_.empty(); }

  // True when bytes have come that the listener has not read yet (in the socket or in TLS).
  bool hasUnreadData() const;
  // True when TLS holds bytes read from the socket and not yet handed on (the loop's watch
  // cannot tell of these).
  bool tlsHasPending() const { return SSL_has_pending(tls_.get()) == 1; }

  // Reads no further request for `milliseconds` (UnknownTokenBrake); meanwhile the connection
  // still only waits, and may make room at the connection bound.
  void pauseReading(unsigned milliseconds);
  bool readingPaused() const { return resumeTimer_ != nullptr; }

  // An answer is out: the time for the next request starts now.
  void restartRequestTimer();
  // Watches the socket for the next request (when not busy) and keeps the idle timer running
  // while a request is awaited or a write waits.
  void updateWatches();
  // Stops every watch and pending call; none of their callbacks runs afterwards.
  void stopWatches();

 private:
  struct PendingCall {
    ConnectionRecord* owner;
    std::function<void()> next;
    platform::LoopSource source;
  };

  static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);
  static gboolean onWritable(gint fd, GIOCondition condition, gpointer self);
  static gboolean onPendingCall(gpointer call);

  void startIdleTimer(unsigned milliseconds);

  TlsListener& listener_;
  unsigned idleTimeoutMs_;
  LoopClock& clock_;
  platform::FileDescriptor socket_;
  ossl::Ptr<SSL> tls_;
  platform::LoopSource readWatch_;
  platform::LoopSource writeWatch_;
  std::unique_ptr<LoopTimer> idleTimer_;
  std::unique_ptr<LoopTimer> resumeTimer_;
  std::function<void()> writeRetry_;
  bool writeWantsRead_ = false;  // the TLS layer must read (e.g. a key update) before writing
  std::list<std::unique_ptr<PendingCall>> pendingCalls_;
};

}  // namespace agent
