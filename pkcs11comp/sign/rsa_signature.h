#pragma once
// RSA PKCS#1 v1.5 signatures with an OpenSSL key over data with SHA-256, and the SHA-1
// DigestInfo of a digest computed elsewhere.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pkcs11comp/sign/sha1.h"

namespace pkcs11comp {

using Sha1DigestInfo = std::array<std::uint8_t, 35>;

// DER DigestInfo { sha1, NULL } of `digest`.
Sha1DigestInfo sha1DigestInfo(const Sha1Digest& digest);

// RSASSA-PKCS1-v1_5 with SHA-256 over `data`. nullopt when the key refuses.
std::optional<std::vector<std::uint8_t>> signSha256(EVP_PKEY* key,
                                                    std::span<const std::uint8_t> data);

}  // namespace pkcs11comp
