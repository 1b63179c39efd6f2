#pragma once
// Upper-case hexadecimal, two digits per byte, no separators, bytes in the order given.

#include <cstdint>
#include <span>
#include <string>

namespace capicomp {

std::string hexEncode(std::span<const std::uint8_t> bytes);

}  // namespace capicomp
