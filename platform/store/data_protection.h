#pragma once
// User-bound data protection: bytes sealed with AES-256-GCM under a random key of the current
// user, kept in userDataDirectory() + "/protect.key" (mode 0600, made on first use). Only the
// same user (who can read that file) can unprotect them; a changed blob fails to unprotect.

#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// Blob layout: "NVP1", a 12-byte random nonce, the ciphertext, the 16-byte tag.
std::vector<std::uint8_t> protectData(std::span<const std::uint8_t> plain);
// Throws PlatformError NTE_BAD_DATA for a blob that is not ours or has been changed (or was
// sealed under another user's key); file faults as ERROR_ACCESS_DENIED / ERROR_FILE_CORRUPT.
std::vector<std::uint8_t> unprotectData(std::span<const std::uint8_t> blob);

}  // namespace platform
