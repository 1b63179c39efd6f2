/*
 * Encrypts text to Base64 and decrypts it again under a key given in hexadecimal. Both operations
 * take the input text, decode the key, choose a cipher by algorithm number and key length, and run
 * it. The first step to fail decides the recorded result, so changing their order changes what
 * callers see.
 */
#include "capicomp/crypt/symmetric.h"

#include <optional>

#include "capicomp/crypt/block_cipher.h"
#include "capicomp/crypt/crypt_operation.h"
#include "capicomp/crypt/text_bytes.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"

namespace capicomp {
namespace {

struct CipherRow {
  std::int32_t algorithm;
  std::size_t keyLength;
  BlockCipher cipher;
};

// Algorithm 0 is Triple DES in both forms, told apart by key length: 24 bytes select the three-key
// form, while 8 bytes match no row for 0.
constexpr CipherRow kCiphers[] = {
    {0, 16, BlockCipher::kTwoKeyTripleDes},
    {0, 24, BlockCipher::kThreeKeyTripleDes},
    {1, 8, BlockCipher::kDes},
};

// The cipher of the algorithm and key length; nullopt after recording 9001 or 9003.
std::optional<BlockCipher> chooseCipher(Component& component, std::int32_t iAlgorithm,
                                        std::size_t keyLength) {
  // Tested apart from the table so that the two mistakes give different results: algorithm 2
  // records kEncryptionAlgorithm, but algorithm 1 with a 16-byte key records kPasswordLength.
  if (iAlgorithm != 0 && iAlgorithm != 1) {
    setResult(component, code::kEncryptionAlgorithm);
    return std::nullopt;
  }
  for (const auto& row : kCiphers) {
    if (row.algorithm == iAlgorithm && row.keyLength == keyLength) return row.cipher;
  }
  setResult(component, code::kPasswordLength);
  return std::nullopt;
}

std::optional<ByteBuffer> requireKey(Component& component, std::string_view strPasswdHex) {
  auto key = decodeHexKey(strPasswdHex);
  if (!key) setResult(component, code::kWrongParameters);
  return key;
}

}  // namespace

std::string SymEncrypt(Component& component, std::u16string_view strPlainText,
                       std::string_view strPasswdHex, std::int32_t iAlgorithm,
                       std::int32_t dwFlags) {
  const auto plain = beginEncryption(component, strPlainText, dwFlags);
  if (!plain) return {};
  const auto key = requireKey(component, strPasswdHex);
  if (!key) return {};
  // A row matches only on the exact key length, which meets the cipher's precondition on its key.
  const auto cipher = chooseCipher(component, iAlgorithm, key->size());
  if (!cipher) return {};
  EncryptedText encrypted = cbcEncryptToBase64(*cipher, key->bytes(), plain->bytes());
  if (encrypted.status != 0) {
    setResult(component, code::kEncryptionError, encrypted.status);
    return {};
  }
  return std::move(encrypted.base64);
}

std::string SymDecrypt(Component& component, std::string_view strCipher,
                       std::string_view strPasswdHex, std::int32_t iAlgorithm,
                       std::int32_t dwFlags) {
  const auto encrypted = beginDecryption(component, strCipher);
  if (!encrypted) return {};
  const auto key = requireKey(component, strPasswdHex);
  if (!key) return {};
  // Comes after the text and key checks, whereas SymEncrypt meets this test in beginEncryption,
  // before it looks at the key.
  if (!requireUnprotected(component)) return {};
  const auto cipher = chooseCipher(component, iAlgorithm, key->size());
  if (!cipher) return {};
  const CipherOutcome plain = cbcDecrypt(*cipher, key->bytes(), *encrypted);
  // A wrong key mostly shows up here as NTE_BAD_DATA, but its output can end in valid padding by
  // chance, so status 0 does not prove the key right.
  if (plain.status != 0) {
    setResult(component, code::kDecryptionError, plain.status);
    return {};
  }
  return bytesText(plain.bytes.bytes(), dwFlags);
}

}  // namespace capicomp
