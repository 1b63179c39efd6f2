#pragma once
// RSA keys in the CryptoAPI key blob layouts, all integers little-endian:
//   BLOBHEADER  bType (1: 0x06 public, 0x07 private), bVersion (1: 2), reserved (2: 0),
//               aiKeyAlg (4: CALG_RSA_KEYX or CALG_RSA_SIGN)
//   RSAPUBKEY   magic (4: "RSA1" public, "RSA2" private), bitlen (4), pubexp (4)
//   modulus (bitlen/8), and for a private blob then prime1, prime2, exponent1, exponent2,
//   coefficient (bitlen/16 each) and privateExponent (bitlen/8).
// So the bit length sits at offset 12, the exponent at 16 and the modulus at 20.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ossl.h"

namespace platform {

inline constexpr std::uint32_t AT_KEYEXCHANGE = 1;
inline constexpr std::uint32_t AT_SIGNATURE = 2;
inline constexpr std::uint32_t CALG_RSA_SIGN = 0x00002400;
inline constexpr std::uint32_t CALG_RSA_KEYX = 0x0000A400;
inline constexpr std::uint8_t PUBLICKEYBLOB = 0x06;
inline constexpr std::uint8_t PRIVATEKEYBLOB = 0x07;

// CALG_RSA_SIGN for AT_SIGNATURE, CALG_RSA_KEYX for anything else.
std::uint32_t keyAlgorithmForSpec(std::uint32_t keySpec);

// The public blob of an RSA key (public or private). Throws PlatformError NTE_BAD_KEY for a
// key that is not RSA or whose public exponent does not fit 32 bits.
std::vector<std::uint8_t> publicKeyBlob(const EVP_PKEY& key, std::uint32_t algorithm);
// The private blob of an RSA private key. The caller wipes it after use.
std::vector<std::uint8_t> privateKeyBlob(const EVP_PKEY& key, std::uint32_t algorithm);

struct ParsedKeyBlob {
  std::uint8_t blobType = 0;    // PUBLICKEYBLOB or PRIVATEKEYBLOB
  std::uint32_t algorithm = 0;  // aiKeyAlg
  ossl::Ptr<EVP_PKEY> key;      // public or private RSA key
};

// Reads either blob. Throws PlatformError NTE_BAD_DATA for a blob of the wrong size, type,
// version or magic, NTE_BAD_KEY for integers that do not form an RSA key.
ParsedKeyBlob parseKeyBlob(std::span<const std::uint8_t> blob);

}  // namespace platform
