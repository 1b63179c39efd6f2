#pragma once
// A client connection as the response writer sees it. The TLS listener implements it; tests
// implement it to capture the exact bytes without TLS.

#include <functional>
#include <string_view>

namespace agent {

enum class WriteResult {
  Written,     // the whole chunk was taken
  WouldBlock,  // nothing was taken: offer the same bytes again once whenWritable fires
  Failed,      // the peer is gone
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
};

}  // namespace agent
