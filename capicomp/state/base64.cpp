#include "capicomp/state/base64.h"

#include <array>

namespace capicomp {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kMarker = "-----";
constexpr int kSkip = -2;
constexpr int kInvalid = -1;

constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  table['\r'] = table['\n'] = table[' '] = kSkip;
  return table;
}
constexpr auto kDecode = makeDecodeTable();

// The Base64 body of PEM-armoured text, or nullopt when a marker is not closed.
std::optional<std::string_view> pemBody(std::string_view text, std::size_t firstMarker) {
  std::size_t at = text.find_first_not_of('-', firstMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t beginLineEnd = text.find(kMarker, at);
  if (beginLineEnd == std::string_view::npos) return std::nullopt;
  // Only the dashes that close the BEGIN line are skipped, then its line break: skipping
  // dashes past the line break would swallow the END marker of an empty body.
  at = text.find_first_not_of('-', beginLineEnd);
  if (at == std::string_view::npos) return std::nullopt;
  at = text.find_first_not_of("\r\n", at);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t end = text.find(kMarker, at);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(at, end - at);
}

}  // namespace

void base64Append(std::string& out, std::span<const std::uint8_t> bytes) {
  // Sized once and written in place: a large ciphertext's text is built in one pass.
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4, '=');
  char* next = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    next[0] = kAlphabet[group >> 18];
    next[1] = kAlphabet[(group >> 12) & 0x3F];
    next[2] = kAlphabet[(group >> 6) & 0x3F];
    next[3] = kAlphabet[group & 0x3F];
    next += 4;
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t group = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    next[0] = kAlphabet[group >> 18];
    next[1] = kAlphabet[(group >> 12) & 0x3F];
    if (rest == 2) next[2] = kAlphabet[(group >> 6) & 0x3F];
  }
}

std::optional<std::string> base64Encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  std::string out;
  base64Append(out, bytes);
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  if (const std::size_t marker = text.find(kMarker); marker != std::string_view::npos) {
    const auto body = pemBody(text, marker);
    if (!body) return std::nullopt;
    text = *body;
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  int filled = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') break;
    const int value = kDecode[static_cast<unsigned char>(c)];
    if (value == kSkip) continue;
    if (value == kInvalid) return std::nullopt;
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++filled == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      filled = 0;
    }
  }
  // Padding or the end of the text closes a short last group; a single dangling character
  // carries no whole byte.
  if (filled == 1) return std::nullopt;
  if (filled >= 2) {
    group <<= 6 * (4 - filled);
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (filled == 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
  }
  for (; i < text.size(); ++i) {
    if (text[i] != '=' && kDecode[static_cast<unsigned char>(text[i])] != kSkip) {
      return std::nullopt;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace capicomp
