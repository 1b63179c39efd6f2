/*
 * Writes the high four bits of a byte before the low four, so 10 gives 0A; empty input gives an
 * empty string.
 */
#include "capicomp/state/hex.h"

namespace capicomp {

std::string hexEncode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace capicomp
