#pragma once
// The bytes a signing operation signs for the page's text, and their digests.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/store/key_container.h"

namespace capicomp {

// With kSignAnsiText the text in this platform's narrow encoding (UTF-8), else its UTF-16LE
// code units; never a terminator.
std::vector<std::uint8_t> signingContent(std::u16string_view text, std::int32_t flags);

// MD5 or SHA-1 of `bytes` (the two digests the signing operations use).
std::vector<std::uint8_t> digestOf(platform::HashAlgorithm algorithm,
                                   std::span<const std::uint8_t> bytes);

}  // namespace capicomp
