#pragma once
// DES and Triple DES in CBC mode with an all-zero IV and PKCS#5 padding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "capicomp/state/byte_buffer.h"

namespace capicomp {

enum class BlockCipher {
  kDes,               // 8-byte key
  kTwoKeyTripleDes,   // 16-byte key: K1 K2 K1
  kThreeKeyTripleDes  // 24-byte key
};

struct CipherOutcome {
  // 0, or the system status of the failure: NTE_BAD_ALGID when the cipher is not available,
  // NTE_BAD_DATA when decrypted data does not end in valid padding, NTE_FAIL otherwise.
  std::uint32_t status = 0;
  ByteBuffer bytes;
};

// `key` must have the cipher's length. The padding adds 1 to 8 bytes; a whole padding block
// when the input is a multiple of 8.
CipherOutcome cbcEncrypt(BlockCipher cipher, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> plain);
CipherOutcome cbcDecrypt(BlockCipher cipher, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> encrypted);

// cbcEncrypt with the ciphertext written as one line of Base64 while it is made, a slice at a
// time, so that a large text's ciphertext is never held whole beside its Base64.
struct EncryptedText {
  std::uint32_t status = 0;  // as in CipherOutcome
  std::string base64;
};
EncryptedText cbcEncryptToBase64(BlockCipher cipher, std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> plain);

}  // namespace capicomp
