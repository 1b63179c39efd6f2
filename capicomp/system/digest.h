#pragma once
// Digests of texts and files as upper-case hexadecimal. `dwFlags` & 7 picks the algorithm:
// 1 MD5, 3 SHA-256, 4 SHA-512, any other value SHA-1.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

inline constexpr std::int32_t kHashNarrowText = 0x10;

// The digest of the text's UTF-16LE units, or with 0x10 of its narrow (UTF-8) bytes.
// 5005 for an empty text.
std::string Hash(Component& component, std::u16string_view strPlainText, std::int32_t dwFlags);

// The digest of the file's bytes, read in pieces so memory stays flat with its size. An empty
// name asks the user for the file (Cancel: 5070). 5902 when the file does not exist, 1002
// when it cannot be read or is empty.
std::string HashFile(Component& component, std::string_view strFileName, std::int32_t dwFlags);

}  // namespace capicomp
