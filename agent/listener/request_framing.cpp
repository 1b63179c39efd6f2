#include "agent/listener/request_framing.h"

#include <charconv>
#include <optional>

#include "platform/text.h"

namespace agent {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) { return platform::trim(text, platform::kBlanks); }

// True when a comma-separated header value lists `token`.
bool listsToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    if (equalsIgnoringCase(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The end of a chunked body that starts at `at`: the offset after its trailer section, 0 while
// more data is needed, or npos when the chunks are malformed or pass kMaxRequestBytes.
std::size_t chunkedBodyEnd(std::string_view received, std::size_t at) {
  constexpr std::size_t kMalformed = std::string_view::npos;
  const std::string_view data = received.substr(0, kMaxRequestBytes);
  for (;;) {
    const auto lineEnd = data.find("\r\n", at);
    if (lineEnd == std::string_view::npos)
      return received.size() >= kMaxRequestBytes ? kMalformed : 0;
    std::string_view sizeText = data.substr(at, lineEnd - at);
    sizeText = trim(sizeText.substr(0, sizeText.find(';')));  // chunk extensions are ignored
    std::size_t chunkSize = 0;
    const auto [last, error] =
        std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), chunkSize, 16);
    if (sizeText.empty() || error != std::errc() || last != sizeText.data() + sizeText.size() ||
        chunkSize > kMaxRequestBytes) {
      return kMalformed;
    }
    at = lineEnd + 2;
    if (chunkSize == 0) break;
    if (at + chunkSize + 2 > kMaxRequestBytes) return kMalformed;
    if (received.size() < at + chunkSize + 2) return 0;
    if (received.substr(at + chunkSize, 2) != "\r\n") return kMalformed;
    at += chunkSize + 2;
  }
  // Trailer lines up to an empty one.
  for (;;) {
    const auto lineEnd = data.find("\r\n", at);
    if (lineEnd == std::string_view::npos)
      return received.size() >= kMaxRequestBytes ? kMalformed : 0;
    const bool empty = lineEnd == at;
    at = lineEnd + 2;
    if (empty) return at;
  }
}

// A Content-Length value: one length, or a list of the same length repeated (what a proxy
// makes of repeated fields); nullopt for anything else.
std::optional<std::size_t> contentLength(std::string_view value) {
  std::optional<std::size_t> length;
  for (;;) {
    const auto comma = value.find(',');
    const std::string_view item = trim(value.substr(0, comma));
    std::size_t parsed = 0;
    const auto [last, error] = std::from_chars(item.data(), item.data() + item.size(), parsed);
    if (item.empty() || error != std::errc() || last != item.data() + item.size() ||
        (length && *length != parsed)) {
      return std::nullopt;
    }
    length = parsed;
    if (comma == std::string_view::npos) return length;
    value.remove_prefix(comma + 1);
  }
}

// The last coding a Transfer-Encoding value lists.
std::string_view lastCoding(std::string_view value) {
  const auto comma = value.rfind(',');
  return trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

}  // namespace

RequestFrame frameRequest(std::string_view received) {
  RequestFrame frame;
  const auto headerEnd = received.find(kHeaderEnd);
  if (headerEnd == std::string_view::npos) {
    // A header end may still arrive as long as the data so far is within the limit.
    if (received.size() >= kMaxRequestBytes) frame.status = RequestFrame::Refused;
    return frame;
  }
  const std::size_t headerSize = headerEnd + kHeaderEnd.size();
  if (headerSize > kMaxRequestBytes) {
    frame.status = RequestFrame::Refused;
    return frame;
  }

  std::string_view lines = received.substr(0, headerEnd);
  const auto firstEnd = lines.find("\r\n");
  const std::string_view requestLine = lines.substr(0, firstEnd);
  lines = firstEnd == std::string_view::npos ? std::string_view() : lines.substr(firstEnd + 2);
  bool asksClose = false;
  bool hasLength = false;
  bool chunked = false;

  std::size_t bodySize = 0;
  while (!lines.empty()) {
    const auto end = lines.find("\r\n");
    const std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "Content-Length")) {
      // Lengths that disagree leave it open where the body ends: a proxy in front may have
      // taken the other one, and the rest would be read as a request it never saw.
      const std::optional<std::size_t> length = contentLength(value);
      if (!length || (hasLength && *length != bodySize)) {
        frame.status = RequestFrame::Refused;
        return frame;
      }
      bodySize = *length;
      hasLength = true;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
      // Any other final coding leaves the body's end unknown.
      if (!equalsIgnoringCase(lastCoding(value), "chunked")) {
        frame.status = RequestFrame::Refused;
        return frame;
      }
      chunked = true;
    } else if (equalsIgnoringCase(name, "Connection")) {
      asksClose = asksClose || listsToken(value, "close");
    }
  }

  // Both framings at once leave it open which one the client meant.
  if ((chunked && hasLength) || bodySize > kMaxRequestBytes - headerSize) {
    frame.status = RequestFrame::Refused;
    return frame;
  }
  // Only HTTP/1.1 connections persist: the answer's HTTP/1.0 status line tells an older
  // client that the connection ends with it.
  frame.keepAlive = !asksClose && requestLine.ends_with(" HTTP/1.1");
  std::size_t end = headerSize + bodySize;
  if (chunked) {
    end = chunkedBodyEnd(received, headerSize);
    if (end == std::string_view::npos) {
      frame.status = RequestFrame::Refused;
      return frame;
    }
    if (end == 0) return frame;
  }
  if (received.size() < end) return frame;
  frame.status = RequestFrame::Complete;
  frame.size = end;
  return frame;
}

}  // namespace agent
