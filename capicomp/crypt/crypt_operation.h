#pragma once
// The steps that the cipher and envelope operations share: taking their input text and giving
// their Base64 result, each failure recorded in the component's state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capicomp/state/byte_buffer.h"
#include "capicomp/state/component.h"

namespace capicomp {

// Starts an encryption: the plain text's bytes (see textBytes); nullopt after recording 5005
// for an empty text or 1500 in protected mode.
std::optional<ByteBuffer> beginEncryption(Component& component, std::u16string_view plainText,
                                          std::int32_t dwFlags);

// Starts a decryption: the Base64 cipher text's bytes; nullopt after recording 5005 for an
// empty text or 9002 for one that is not Base64.
std::optional<std::vector<std::uint8_t>> beginDecryption(Component& component,
                                                         std::string_view cipherText);

// The encrypted bytes as the operation's Base64 result; empty after recording 9004.
std::string encryptedText(Component& component, std::span<const std::uint8_t> encrypted);

}  // namespace capicomp
