#include "agent/listener/connection_record.h"

#include <glib-unix.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include "agent/listener/tls_listener.h"

namespace agent {

ConnectionRecord::ConnectionRecord(TlsListener& listener, platform::FileDescriptor socket,
                                   ossl::Ptr<SSL> tls, unsigned idleTimeoutMs, LoopClock& clock)
    : waitingSince(clock.now()),
      listener_(listener),
      idleTimeoutMs_(idleTimeoutMs),
      clock_(clock),
      socket_(std::move(socket)),
      tls_(std::move(tls)) {}

ConnectionRecord::~ConnectionRecord() {
  stopWatches();
  if (tls_) {
    // Tell the peer we are done; a peer that is gone or slow only loses the notice.
    SSL_set_quiet_shutdown(tls_.get(), 0);
    // Called once only, so it sends the notice without waiting for the peer's own.
    SSL_shutdown(tls_.get());
    ERR_clear_error();
  }
}

WriteResult ConnectionRecord::writeChunk(std::string_view chunk) {
  if (failed || closed) return WriteResult::Failed;
  // SSL_write has no defined result for zero bytes, so an empty chunk never reaches it.
  if (chunk.empty()) return WriteResult::Written;
  // SSL_get_error also looks at the thread's error queue; an old entry would turn a mere wait into
  // a failure.
  ERR_clear_error();
  const int written = SSL_write(tls_.get(), chunk.data(), static_cast<int>(chunk.size()));
  if (written > 0) return WriteResult::Written;  // without partial writes: all of it
  switch (SSL_get_error(tls_.get(), written)) {
    case SSL_ERROR_WANT_WRITE:
      writeWantsRead_ = false;
      return WriteResult::WouldBlock;
    case SSL_ERROR_WANT_READ:
      // TLS can need incoming data before it can write. whenWritable then watches for input
      // instead of room to send.
      writeWantsRead_ = true;
      return WriteResult::WouldBlock;
    default:
      ERR_clear_error();
      failed = true;
      return WriteResult::Failed;
  }
}

void ConnectionRecord::whenWritable(std::function<void()> retry) {
  writeRetry_ = std::move(retry);
  writeWatch_ = platform::LoopSource(g_unix_fd_source_new(socket(), writeWantsRead_ ? G_IO_IN : G_IO_OUT),
                           G_SOURCE_FUNC(onWritable), this);
  readWatch_.reset();
  // A peer that takes nothing for this long is not reading its answer; until then it waits
  // like one that sends no request, and may be closed at the connection bound.
  waitingSince = clock_.now();
  startIdleTimer(idleTimeoutMs_);
}

void ConnectionRecord::after(unsigned milliseconds, std::function<void()> next) {
  auto call = std::make_unique<PendingCall>();
  call->owner = this;
  call->next = std::move(next);
  call->source = platform::LoopSource(g_timeout_source_new(milliseconds), onPendingCall, call.get());
  pendingCalls_.push_back(std::move(call));
  readWatch_.reset();
  idleTimer_.reset();
}

void ConnectionRecord::pauseReading(unsigned milliseconds) {
  readWatch_.reset();
  resumeTimer_ = clock_.startTimer(milliseconds, [this] {
    resumeTimer_.reset();
    listener_.onSocketEvent(*this);
  });
}

void ConnectionRecord::answerDelivered() {
  --activeCalls;
  listener_.onSocketEvent(*this);
}

void ConnectionRecord::updateWatches() {
  if (busy() || closed || readingPaused()) {
    readWatch_.reset();
    if (!waitingToWrite()) idleTimer_.reset();
    return;
  }
  if (!readWatch_) {
    GSource* watch = g_unix_fd_source_new(socket(), G_IO_IN);
    // GLib takes a source that may not recurse out of the poll set while its callback runs and
    // puts it back afterwards, waking its own loop twice for every request. Re-entry is safe:
    // a request under way makes the connection busy, and a busy connection drops this watch.
    g_source_set_can_recurse(watch, TRUE);
    readWatch_ = platform::LoopSource(watch, G_SOURCE_FUNC(onReadable), this);
  }
  if (!idleTimer_) {
    const std::uint32_t waited = clock_.now() - waitingSince;
    startIdleTimer(waited >= idleTimeoutMs_ ? 0 : idleTimeoutMs_ - waited);
  }
}

bool ConnectionRecord::hasUnreadData() const {
  char byte;
  return SSL_has_pending(tls_.get()) ||
         ::recv(socket_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// The running timer stays: re-arming one on every answer costs the loop more than letting it
// find out, when it fires, that the wait began again.
void ConnectionRecord::restartRequestTimer() { waitingSince = clock_.now(); }

void ConnectionRecord::startIdleTimer(unsigned milliseconds) {
  idleTimer_ = clock_.startTimer(milliseconds, [this] {
    idleTimer_.reset();
    const std::uint32_t waited = clock_.now() - waitingSince;
    if (!waitingToWrite() && waited < idleTimeoutMs_) {
      startIdleTimer(idleTimeoutMs_ - waited);
      return;
    }
    listener_.onIdleTimeout(*this);
  });
}

void ConnectionRecord::stopWatches() {
  readWatch_.reset();
  writeWatch_.reset();
  idleTimer_.reset();
  resumeTimer_.reset();
  writeRetry_ = nullptr;
  pendingCalls_.clear();
}

gboolean ConnectionRecord::onReadable(gint, GIOCondition, gpointer self) {
  auto* record = static_cast<ConnectionRecord*>(self);
  record->socketReadable = true;
  record->listener_.onSocketEvent(*record);
  return G_SOURCE_CONTINUE;
}

gboolean ConnectionRecord::onWritable(gint, GIOCondition, gpointer self) {
  auto* record = static_cast<ConnectionRecord*>(self);
  // Everything is taken out and reset before the retry runs, because the retry may call
  // whenWritable again, and clearing afterwards would drop its new watch.
  std::function<void()> retry = std::move(record->writeRetry_);
  record->writeRetry_ = nullptr;
  record->writeWatch_.reset();
  record->idleTimer_.reset();
  record->listener_.runConnectionCall(*record, retry);
  return G_SOURCE_REMOVE;
}

gboolean ConnectionRecord::onPendingCall(gpointer call) {
  auto* pending = static_cast<PendingCall*>(call);
  ConnectionRecord* record = pending->owner;
  // Owner and function are taken out first, since the removal below destroys the pending call.
  std::function<void()> next = std::move(pending->next);
  record->pendingCalls_.remove_if([pending](const auto& p) { return p.get() == pending; });
  record->listener_.runConnectionCall(*record, next);
  return G_SOURCE_REMOVE;
}

}  // namespace agent
