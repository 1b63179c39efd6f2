#pragma once
// A client connection as the response writer sees it. The TLS listener implements it; tests
// implement it to capture the exact bytes without TLS.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace agent {

class AgentLog;

enum class WriteResult {
  Written,     // the whole chunk was taken
  WouldBlock,  // nothing was taken: offer the same bytes again once whenWritable fires
  Failed,      // the peer is gone
};

// A response on its way out: its bytes, how far they have been offered, how many the
// transport took, and the log that hears how it ended.
struct OutgoingResponse {
  std::string bytes;
  std::size_t offset = 0;
  std::size_t written = 0;
  AgentLog* log = nullptr;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Offers one chunk (at most 16384 bytes) to the transport.
  virtual WriteResult writeChunk(std::string_view chunk) = 0;
  // Calls `retry` once, on the agent's loop, when the transport can take data again or has
  // failed. Dropped if the connection goes away first.
  virtual void whenWritable(std::function<void()> retry) = 0;
  // Calls `next` once after `milliseconds` on the agent's loop, without blocking it. Dropped
  // if the connection goes away first.
  virtual void after(unsigned milliseconds, std::function<void()> next) = 0;
  // Whether the connection stays open for another request once the answer is out (an
  // HTTP/1.1 request that did not ask to close); the answer then says so.
  virtual bool keepsAlive() const { return false; }
  // The answer of the request being handled comes later, from a component call that runs
  // elsewhere: until answerDelivered(), the connection reads no further request and stays
  // (also when it is closed meanwhile, so that the answer has a place to go).
  virtual void awaitAnswer() {}
  // The awaited answer has been written; the connection may go on (or go). Call last: the
  // connection may be gone when it returns.
  virtual void answerDelivered() {}

  // Responses not yet fully sent, oldest first, so that a second response never interleaves
  // with a paced first one. Only the response writer touches this; while it is not empty, a
  // whenWritable or after callback of the writer is pending.
  std::deque<OutgoingResponse>& outgoingResponses() { return outgoingResponses_; }

 private:
  std::deque<OutgoingResponse> outgoingResponses_;
};

}  // namespace agent
