/*
 * Converts between bytes and Base64 text through a 24-bit group that holds three bytes or four
 * six-bit values. The decoder collects characters until a group is full, then handles a shorter
 * last group after the loop; a bad character rejects the whole text. The alphabet and its inverse,
 * sextet, must agree, or encoded data would not decode to itself.
 */
#include "pkcs11comp/state/base64.h"

namespace pkcs11comp {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64Encode(std::span<const unsigned char> data) {
  std::string out;
  // Exact output size, counting a partial group as a full one: 4 bytes give (4 + 2) / 3 * 4 = 8
  // characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  // The one or two bytes left sit at the top of the group with zeros below. The single byte 0x4D
  // gives 0x4D0000, which becomes "TQ==".
  if (rest > 0) {
    const unsigned v = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned group = 0;
  int count = 0;
  int pads = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '=') {
      if (++pads > 2) return std::nullopt;
      continue;
    }
    const int v = sextet(c);
    if (v < 0 || pads > 0) return std::nullopt;
    group = group << 6 | static_cast<unsigned>(v);
    if (++count == 4) {
      out.push_back(static_cast<unsigned char>(group >> 16));
      out.push_back(static_cast<unsigned char>(group >> 8));
      out.push_back(static_cast<unsigned char>(group));
      group = 0;
      count = 0;
    }
  }
  // One character carries six bits, too few for a byte.
  if (count == 1) return std::nullopt;
  // Two characters hold 12 bits, of which the top 8 are the byte: "TQ" is 19 and 16, so the group
  // is 1232, and 1232 >> 4 is 0x4D. Three characters hold 18 bits, giving two bytes.
  if (count == 2) {
    out.push_back(static_cast<unsigned char>(group >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<unsigned char>(group >> 10));
    out.push_back(static_cast<unsigned char>(group >> 2));
  }
  return out;
}

std::optional<Bytes> base64DecodeCertificate(std::string_view text) {
  auto bytes = base64Decode(text);
  if (bytes && bytes->size() > kMaxCertificateBytes) return std::nullopt;
  return bytes;
}

}  // namespace pkcs11comp
