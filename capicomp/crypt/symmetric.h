#pragma once
// Texts enciphered under a key the page passes in hex. `iAlgorithm` 0 is Triple DES (a
// 16-byte key for two keys, 24 bytes for three), 1 is DES (8 bytes); CBC with a zero IV and
// PKCS#5 padding. dwFlags 0x800 takes texts as narrow bytes (text_bytes.h).
//
// Both return an empty text on failure, with the result: 5005 for an empty text or a key
// that is empty or not hex, 1500 in protected mode, 9001 for another algorithm, 9003 for a key
// length the algorithm does not take, 9002 for a ciphertext that is not Base64, 9004 / 9005
// when encryption / decryption fails (the system status kept).

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// Base64 of the ciphertext.
std::string SymEncrypt(Component& component, std::u16string_view strPlainText,
                       std::string_view strPasswdHex, std::int32_t iAlgorithm,
                       std::int32_t dwFlags);
// The plain text.
std::string SymDecrypt(Component& component, std::string_view strCipher,
                       std::string_view strPasswdHex, std::int32_t iAlgorithm,
                       std::int32_t dwFlags);

}  // namespace capicomp
