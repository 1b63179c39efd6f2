#pragma once
// How the cipher and envelope operations turn texts into bytes and back, and read their hex
// keys.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capicomp/state/byte_buffer.h"

namespace capicomp {

// dwFlags bit: texts are taken as narrow (UTF-8) bytes instead of UTF-16LE units.
inline constexpr std::int32_t kNarrowText = 0x800;

// The text's narrow bytes, or its UTF-16LE units; no terminator.
ByteBuffer textBytes(std::u16string_view text, std::int32_t dwFlags);

// Bytes read back as text by the same rule (UTF-8 result), up to the first zero character or
// the end; an odd last byte of UTF-16 is dropped.
std::string bytesText(std::span<const std::uint8_t> bytes, std::int32_t dwFlags);

// Two digits per byte, the first the high half, either case. nullopt for an empty text, an
// odd length or a character that is not a hex digit.
std::optional<ByteBuffer> decodeHexKey(std::string_view hex);

}  // namespace capicomp
