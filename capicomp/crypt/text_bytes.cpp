/*
 * Turns texts into the bytes a cipher takes, turns bytes back into text, and reads hex keys. Both
 * directions test the same bit of dwFlags, so a text comes back intact only when both calls are
 * given the same setting. Reading back stops at a zero character, so a text that contains one
 * comes back shortened.
 */
#include "capicomp/crypt/text_bytes.h"

#include <algorithm>
#include <vector>

#include "platform/text.h"

namespace capicomp {
namespace {

// The value of one digit, or -1 for another character; decodeHexKey tests the sign before it
// combines two halves.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ByteBuffer textBytes(std::u16string_view text, std::int32_t dwFlags) {
  ByteBuffer bytes;
  if (dwFlags & kNarrowText) {
    // ASCII, the usual text, narrows unit by unit without a UTF-8 copy on the way (the check
    // and the copy in loops the compiler can vectorise).
    char16_t high = 0;
    // OR-ing the units keeps each bit that is set in one of them: "abc" stays below 0x80, while a
    // single 0xE9 lifts the result above it and sends the text through toUtf8.
    for (const char16_t unit : text) high |= unit;
    if (high < 0x80) {
      bytes.allocate(text.size());
      std::uint8_t* out = bytes.data();
      for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<std::uint8_t>(text[i]);
      return bytes;
    }
    std::string narrow = platform::toUtf8(text);
    bytes.assign({reinterpret_cast<const std::uint8_t*>(narrow.data()), narrow.size()});
    std::fill(narrow.begin(), narrow.end(), '\0');
    return bytes;
  }
  bytes.allocate(text.size() * 2);
  std::uint8_t* out = bytes.data();
  for (const char16_t unit : text) {
    *out++ = static_cast<std::uint8_t>(unit & 0xFF);
    *out++ = static_cast<std::uint8_t>(unit >> 8);
  }
  return bytes;
}

std::string bytesText(std::span<const std::uint8_t> bytes, std::int32_t dwFlags) {
  if (dwFlags & kNarrowText) {
    std::string narrow(bytes.begin(), bytes.end());
    return narrow.substr(0, narrow.find('\0'));
  }
  std::u16string wide;
  wide.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The low byte comes first: 0x41 then 0x00 gives the unit 0x0041.
    const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (unit == 0) break;
    wide += unit;
  }
  return platform::toUtf8(wide);
}

std::optional<ByteBuffer> decodeHexKey(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  ByteBuffer key;
  key.allocate(hex.size() / 2);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hexDigit(hex[2 * i]);
    const int low = hexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "1F" gives 1 << 4 | 15, which is 31.
    key.data()[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

}  // namespace capicomp
