#pragma once
// Where one HTTP request ends in the bytes received on a connection, so that a request split
// across TLS records is never handed on cut and a second request on the same connection is
// not mistaken for part of the first.

#include <cstddef>
#include <string_view>

namespace agent {

// Received data of a connection that has not completed a request is refused beyond this.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;

struct RequestFrame {
  enum Status {
    Incomplete,  // more data is needed
    Complete,    // `size` bytes make one request
    Refused,     // larger than kMaxRequestBytes, or a body whose framing cannot be read
  };
  Status status = Incomplete;
  std::size_t size = 0;    // header block with its blank line, plus the body
  bool keepAlive = false;  // HTTP/1.1 without "Connection: close"
};

// Frames the first request at the start of `received`. A body is framed by Content-Length or
// by chunked transfer coding (chunks, last chunk, trailer lines), within kMaxRequestBytes
// for the whole request; a request with both, with Content-Length values that disagree or
// are not lengths, or with a transfer coding that does not end in "chunked", is refused
// (repeated equal lengths count as one).
RequestFrame frameRequest(std::string_view received);

}  // namespace agent
