/*
 * Builds DER elements as byte vectors, from the inside out. Primitive helpers prepare the content
 * bytes and pass them to element, while constructed joins children that are already encoded. Both
 * write the tag, then the length through appendLength, then the contents, so the content size must
 * be known before the first content byte is written.
 */
#include "platform/der/der_writer.h"

namespace platform::der {

void appendLength(Bytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t count = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) ++count;
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  // Most significant octet first: 300 is 0x012C, so count is 2 and the output is 82 01 2C.
  for (int shift = (count - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(length >> shift));
  }
}

Bytes element(std::uint8_t tag, ByteView contents) {
  Bytes out;
  // Room for the tag and up to five length octets, enough for contents whose size fits in 32 bits;
  // anything larger just makes the vector grow.
  out.reserve(contents.size() + 6);
  out.push_back(tag);
  appendLength(out, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

Bytes constructed(std::uint8_t tag, std::initializer_list<ByteView> children) {
  std::size_t length = 0;
  for (ByteView child : children) length += child.size();
  Bytes out;
  out.reserve(length + 6);
  out.push_back(tag);
  appendLength(out, length);
  for (ByteView child : children) out.insert(out.end(), child.begin(), child.end());
  return out;
}

Bytes unsignedInteger(ByteView bigEndian) {
  Bytes contents;
  // 80 is written as 02 02 00 80. Empty input becomes the number zero, 02 01 00, as an INTEGER
  // needs at least one content byte.
  if (bigEndian.empty() || (bigEndian.front() & 0x80) != 0) contents.push_back(0x00);
  contents.insert(contents.end(), bigEndian.begin(), bigEndian.end());
  return element(kInteger, contents);
}

Bytes smallInteger(std::uint8_t value) { return unsignedInteger(ByteView(&value, 1)); }

Bytes octetString(ByteView bytes) { return element(kOctetString, bytes); }

Bytes null() { return Bytes{kNull, 0x00}; }

Bytes objectIdentifier(ByteView contents) { return element(kOid, contents); }

Bytes utcTime(std::string_view text) {
  return element(kUtcTime,
                 ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes bmpString(std::u16string_view text) {
  Bytes contents;
  contents.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    // Splitting by shifts gives the same order on any host: U+4E2D becomes 4E 2D.
    contents.push_back(static_cast<std::uint8_t>(unit >> 8));
    contents.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  }
  return element(kBmpString, contents);
}

Bytes bitString(ByteView bytes) {
  Bytes contents;
  contents.reserve(bytes.size() + 1);
  // The first content byte of a BIT STRING counts the unused bits in the last byte.
  contents.push_back(0x00);
  contents.insert(contents.end(), bytes.begin(), bytes.end());
  return element(kBitString, contents);
}

}  // namespace platform::der
