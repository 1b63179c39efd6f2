/*
 * Runs triple DES in one pass over a whole buffer; the two public functions differ only in the
 * direction flag given to run. Failures are told through failedStep, and no partial output is
 * handed back.
 */
#include "pkcs11comp/crypt/triple_des.h"

#include <openssl/crypto.h>

#include <climits>

#include "platform/ossl.h"

namespace pkcs11comp {
namespace {

constexpr std::array<std::uint8_t, 8> kZeroIv{};

CipherResult run(const TripleDesKey& key, std::span<const std::uint8_t> input, int encrypt) {
  CipherResult result;
  ossl::Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // The margin of 16 keeps the buffer size and the lengths OpenSSL counts within an int. A failure
  // here reports kInit, the default.
  if (!ctx || input.size() > INT_MAX - 16 ||
      EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key.data(), kZeroIv.data(),
                        encrypt) != 1) {
    return result;
  }
  result.bytes.resize(input.size() + 16);
  int written = 0;
  if (EVP_CipherUpdate(ctx.get(), result.bytes.data(), &written, input.data(),
                       static_cast<int>(input.size())) != 1) {
    result.failedStep = CipherStep::kUpdate;
    // Wiped before clear, which drops the size but not the bytes; when deciphering they may
    // already be plain text.
    OPENSSL_cleanse(result.bytes.data(), result.bytes.size());
    result.bytes.clear();
    return result;
  }
  int last = 0;
  // Deciphering 16 bytes writes 8 in the update and holds back the last block; with three padding
  // bytes this call adds 5, making 13.
  if (EVP_CipherFinal_ex(ctx.get(), result.bytes.data() + written, &last) != 1) {
    result.failedStep = CipherStep::kFinal;
    OPENSSL_cleanse(result.bytes.data(), result.bytes.size());
    result.bytes.clear();
    return result;
  }
  result.bytes.resize(static_cast<std::size_t>(written + last));
  result.ok = true;
  return result;
}

}  // namespace

CipherResult tripleDesEncrypt(const TripleDesKey& key, std::span<const std::uint8_t> plain) {
  return run(key, plain, 1);
}

CipherResult tripleDesDecrypt(const TripleDesKey& key, std::span<const std::uint8_t> cipher) {
  return run(key, cipher, 0);
}

}  // namespace pkcs11comp
