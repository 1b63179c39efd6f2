#pragma once
// A bounds-checked DER reader: definite lengths in short or long form (up to four length
// bytes), tag numbers in low or high form. Every element must fit in what holds it;
// indefinite lengths and lengths that point past the end are refused.

#include <cstdint>
#include <optional>
#include <span>

namespace platform::der {

struct Element {
  std::uint8_t identifier = 0;  // the first identifier octet: class, constructed bit, tag
  std::uint32_t tagNumber = 0;
  std::span<const std::uint8_t> encoding;  // identifier, length and contents
  std::span<const std::uint8_t> contents;

  bool constructed() const { return (identifier & 0x20) != 0; }
  std::uint8_t tagClass() const { return identifier >> 6; }
  // True for a universal or context element with a low tag number equal to `tag`, the
  // form in which the identifier octet is the whole tag (0x30, 0x02, 0xA0, ...).
  bool is(std::uint8_t tag) const { return identifier == tag && (tag & 0x1F) != 0x1F; }
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) : rest_(input) {}

  // The next element; nullopt at the end or when the rest does not start with a complete
  // element, after which the reader stays at the end.
  std::optional<Element> next();
  // The next element if it has the one-octet tag `tag`; nullopt otherwise (nothing read).
  std::optional<Element> nextIf(std::uint8_t tag);
  bool atEnd() const { return rest_.empty(); }

 private:
  std::span<const std::uint8_t> rest_;
};

// Whether `input` is exactly one element whose constructed descendants all parse and fill
// their parents exactly, nested no deeper than `maxDepth` levels.
bool isWellFormed(std::span<const std::uint8_t> input, int maxDepth);

}  // namespace platform::der
