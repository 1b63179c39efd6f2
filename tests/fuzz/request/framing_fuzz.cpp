// Feeds arbitrary received bytes to the request framing, whose chunked bodies and lengths
// decide where one request ends and the next begins on a kept-alive connection.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/listener/request_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Most inputs start as a chunked request, so the body's framing is reached at once.
  const bool chunked = size > 0 && (data[0] & 1);
  std::string received =
      chunked ? "POST /?a=1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" : std::string();
  if (size > 0) received.append(reinterpret_cast<const char*>(data + 1), size - 1);

  const agent::RequestFrame frame = agent::frameRequest(received);
  if (frame.status != agent::RequestFrame::Complete) return 0;
  // A request is within what was received and the limit, and framed alone it ends where it
  // ended with more data behind it.
  if (frame.size == 0 || frame.size > received.size() || frame.size > agent::kMaxRequestBytes) {
    std::abort();
  }
  const agent::RequestFrame alone =
      agent::frameRequest(std::string_view(received).substr(0, frame.size));
  if (alone.status != agent::RequestFrame::Complete || alone.size != frame.size) std::abort();
  return 0;
}
