/*
 * Splits DER bytes into elements without copying: the spans of an Element point into the input.
 * parse does the bounds checks for one element, Reader steps through siblings with it, and
 * isWellFormed applies it recursively down to a depth limit.
 */
#include "platform/der/der_reader.h"

namespace platform::der {
namespace {

// Tag numbers above 2^28 and lengths above 2^32 - 1 are refused: nothing this component
// reads comes close, and the bounds keep the arithmetic below from overflowing.
constexpr int kMaxTagOctets = 4;
constexpr int kMaxLengthOctets = 4;

std::optional<Element> parse(std::span<const std::uint8_t> input) {
  std::size_t pos = 0;
  if (input.empty()) return std::nullopt;
  Element e;
  e.identifier = input[pos++];
  e.tagNumber = e.identifier & 0x1F;
  if (e.tagNumber == 0x1F) {
    e.tagNumber = 0;
    for (int i = 0;; ++i) {
      if (pos >= input.size() || i == kMaxTagOctets) return std::nullopt;
      const std::uint8_t b = input[pos++];
      if (i == 0 && b == 0x80) return std::nullopt;  // padded tag number
      // Seven bits per octet, most significant first: 81 01 gives (1 << 7) | 1 = 129.
      e.tagNumber = (e.tagNumber << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
  }
  if (pos >= input.size()) return std::nullopt;
  const std::uint8_t first = input[pos++];
  std::uint64_t length = first;
  if (first & 0x80) {
    const int count = first & 0x7F;
    if (count == 0 || count > kMaxLengthOctets) return std::nullopt;  // indefinite or huge
    if (input.size() - pos < static_cast<std::size_t>(count)) return std::nullopt;
    length = 0;
    // Big-endian length octets: 82 01 00 means two octets follow and gives 256. Leading zero
    // octets are accepted.
    for (int i = 0; i < count; ++i) length = (length << 8) | input[pos++];
  }
  // Compared with what is left rather than as pos + length, which could overflow; pos is never
  // beyond the input size here.
  if (length > input.size() - pos) return std::nullopt;
  e.contents = input.subspan(pos, static_cast<std::size_t>(length));
  e.encoding = input.first(pos + static_cast<std::size_t>(length));
  return e;
}

// `levels`: how many levels of elements `input` may still hold.
bool wellFormed(std::span<const std::uint8_t> input, int levels) {
  // With no levels left, an empty constructed element still passes, since it holds nothing deeper.
  if (levels <= 0) return input.empty();
  Reader reader(input);
  while (!reader.atEnd()) {
    std::optional<Element> e = reader.next();
    if (!e || (e->constructed() && !wellFormed(e->contents, levels - 1))) return false;
  }
  return true;
}

}  // namespace

std::optional<Element> Reader::next() {
  std::optional<Element> e = parse(rest_);
  // A failed parse drops the rest, so a loop on atEnd() ends. The caller has to look at the
  // returned value to tell damage from a proper end.
  rest_ = e ? rest_.subspan(e->encoding.size()) : std::span<const std::uint8_t>();
  return e;
}

std::optional<Element> Reader::nextIf(std::uint8_t tag) {
  // Parsed without moving on; rest_ advances only once the tag has matched.
  std::optional<Element> e = parse(rest_);
  if (!e || !e->is(tag)) return std::nullopt;
  rest_ = rest_.subspan(e->encoding.size());
  return e;
}

bool isWellFormed(std::span<const std::uint8_t> input, int maxDepth) {
  std::optional<Element> e = parse(input);
  if (!e || e->encoding.size() != input.size()) return false;
  // The outermost element uses up one level itself, so a maxDepth of 1 accepts a primitive or an
  // empty constructed element.
  return maxDepth > 0 && (!e->constructed() || wellFormed(e->contents, maxDepth - 1));
}

}  // namespace platform::der
