#pragma once
// A small DER writer: every element is tag, definite length in the fewest bytes, contents.
// Constructed elements are written from their already-encoded children.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace platform::der {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kUtcTime = 0x17;
inline constexpr std::uint8_t kBmpString = 0x1E;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
inline constexpr std::uint8_t kContext0 = 0xA0;

// Appends the length octets of `length` to `out`.
void appendLength(Bytes& out, std::size_t length);

Bytes element(std::uint8_t tag, ByteView contents);
// One element whose contents are the children, concatenated in the given order.
Bytes constructed(std::uint8_t tag, std::initializer_list<ByteView> children);
inline Bytes sequence(std::initializer_list<ByteView> children) {
  return constructed(kSequence, children);
}

// A non-negative INTEGER from big-endian bytes: a leading 0x00 is put in front when the
// first byte has its top bit set, so the value never reads as negative.
Bytes unsignedInteger(ByteView bigEndian);
Bytes smallInteger(std::uint8_t value);
Bytes octetString(ByteView bytes);
Bytes null();
// `contents` are the encoded subidentifiers (see oids.h).
Bytes objectIdentifier(ByteView contents);
Bytes utcTime(std::string_view text);
// A BMPString of the UTF-16 units as given, each most significant byte first; surrogate
// pairs (and lone surrogates) are written as the units they are.
Bytes bmpString(std::u16string_view text);
// A BIT STRING of whole bytes (no unused bits).
Bytes bitString(ByteView bytes);

}  // namespace platform::der
