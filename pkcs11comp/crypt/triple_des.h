#pragma once
// DES-EDE3-CBC with a zero IV and PKCS#5 padding under a 24-byte key.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pkcs11comp {

using TripleDesKey = std::array<std::uint8_t, 24>;

// The step a failure stopped at.
enum class CipherStep { kInit, kUpdate, kFinal };

struct CipherResult {
  bool ok = false;
  CipherStep failedStep = CipherStep::kInit;
  std::vector<std::uint8_t> bytes;
};

CipherResult tripleDesEncrypt(const TripleDesKey& key, std::span<const std::uint8_t> plain);
// kFinal for a wrong key or damaged data: the padding does not check.
CipherResult tripleDesDecrypt(const TripleDesKey& key, std::span<const std::uint8_t> cipher);

}  // namespace pkcs11comp
