#include "agent/listener/request_framing.h"

#include <charconv>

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

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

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
  bool asksKeepAlive = false;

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
      const auto [last, error] =
          std::from_chars(value.data(), value.data() + value.size(), bodySize);
      if (error != std::errc() || last != value.data() + value.size() || value.empty()) {
        frame.status = RequestFrame::Refused;
        return frame;
      }
    } else if (equalsIgnoringCase(name, "Connection")) {
      asksClose = asksClose || listsToken(value, "close");
      asksKeepAlive = asksKeepAlive || listsToken(value, "keep-alive");
    }
  }

  if (bodySize > kMaxRequestBytes - headerSize) {
    frame.status = RequestFrame::Refused;
    return frame;
  }
  // HTTP/1.1 connections persist unless the client says otherwise; older ones only on request.
  frame.keepAlive = !asksClose && (asksKeepAlive || requestLine.ends_with(" HTTP/1.1"));
  if (received.size() < headerSize + bodySize) return frame;
  frame.status = RequestFrame::Complete;
  frame.size = headerSize + bodySize;
  return frame;
}

}  // namespace agent
