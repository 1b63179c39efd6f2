#include "capicomp/crypt/block_cipher.h"

#include <openssl/err.h>

#include <climits>
#include <memory>

#include "capicomp/pfx/legacy_algorithms.h"
#include "platform/ossl.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER* cipher) const noexcept { EVP_CIPHER_free(cipher); }
};

const char* cipherName(BlockCipher cipher) {
  switch (cipher) {
    case BlockCipher::kDes:
      return "DES-CBC";  // only in the legacy provider
    case BlockCipher::kTwoKeyTripleDes:
      return "DES-EDE-CBC";
    case BlockCipher::kThreeKeyTripleDes:
      break;
  }
  return "DES-EDE3-CBC";
}

CipherOutcome run(BlockCipher which, std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> input, bool encrypt) {
  loadLegacyAlgorithms();
  ERR_clear_error();
  CipherOutcome outcome;
  const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
      EVP_CIPHER_fetch(nullptr, cipherName(which), nullptr));
  if (!cipher) {
    outcome.status = platform::NTE_BAD_ALGID;
    return outcome;
  }
  outcome.status = platform::NTE_FAIL;
  const ossl::Ptr<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new());
  const unsigned char iv[8] = {};
  if (!context || input.size() > INT_MAX - 16 ||
      static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher.get())) != key.size() ||
      EVP_CipherInit_ex2(context.get(), cipher.get(), key.data(), iv, encrypt ? 1 : 0, nullptr) !=
          1) {
    return outcome;
  }
  ByteBuffer out;
  out.allocate(input.size() + 16);
  int written = 0, last = 0;
  if (EVP_CipherUpdate(context.get(), out.data(), &written, input.data(),
                       static_cast<int>(input.size())) != 1) {
    return outcome;
  }
  if (EVP_CipherFinal_ex(context.get(), out.data() + written, &last) != 1) {
    if (!encrypt) outcome.status = platform::NTE_BAD_DATA;
    return outcome;
  }
  outcome.bytes.assign(out.bytes().first(static_cast<std::size_t>(written + last)));
  outcome.status = 0;
  return outcome;
}

}  // namespace

CipherOutcome cbcEncrypt(BlockCipher cipher, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> plain) {
  return run(cipher, key, plain, true);
}

CipherOutcome cbcDecrypt(BlockCipher cipher, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> encrypted) {
  return run(cipher, key, encrypted, false);
}

}  // namespace capicomp
