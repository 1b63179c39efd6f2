#pragma once
// Base64 as every binary result of the component is written: the standard alphabet with "="
// padding on one line. Decoding also takes PEM-armoured text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace capicomp {

// One line, no breaks. Empty input is a failure: nullopt.
std::optional<std::string> base64Encode(std::span<const std::uint8_t> bytes);
// Appends the Base64 of `bytes` to `out`. Pieces whose lengths are multiples of 3, followed by
// any last piece, give the Base64 of the whole.
void base64Append(std::string& out, std::span<const std::uint8_t> bytes);

// Bare Base64, or a body between "-----BEGIN ...-----" and "-----END ...-----" lines (text
// before the first marker is ignored). CR, LF and blanks are skipped; "=" or the end of the
// text ends the last group. Fails (nullopt) on an unclosed marker, a character outside the
// alphabet, text after the padding, or a result of zero bytes.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace capicomp
