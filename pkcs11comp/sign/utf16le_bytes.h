#pragma once
// Data that is signed, digested or enciphered is taken as the UTF-16LE bytes of its text,
// two bytes per character, no terminator.

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

namespace pkcs11comp {

static_assert(std::endian::native == std::endian::little,
              "char16_t text is read in place as UTF-16LE");

inline std::span<const std::uint8_t> utf16leBytes(std::u16string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size() * 2};
}

}  // namespace pkcs11comp
