/*
 * Encrypts and decrypts bytes with DES or Triple DES in CBC mode through OpenSSL's EVP calls. Both
 * paths start in keyedContext, which gives a ready context or a failure status. From there run
 * puts the whole input through one buffer, while cbcEncryptToBase64 works slice by slice and
 * encodes each piece as it goes. The context carries the chaining state from one update to the
 * next, so slices must go in order and the final call comes once, at the end.
 */
#include "capicomp/crypt/block_cipher.h"

#include <openssl/err.h>

#include <climits>
#include <memory>

#include "capicomp/pfx/legacy_algorithms.h"
#include "capicomp/state/base64.h"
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

// A cipher context keyed for `which` with the zero IV; null, with the status, when the cipher
// is not available or does not take the key.
ossl::Ptr<EVP_CIPHER_CTX> keyedContext(BlockCipher which, std::span<const std::uint8_t> key,
                                       bool encrypt, std::uint32_t& status) {
  // Comes before the fetch, which can find DES-CBC only once the provider that has it is loaded.
  loadLegacyAlgorithms();
  ERR_clear_error();
  const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
      EVP_CIPHER_fetch(nullptr, cipherName(which), nullptr));
  if (!cipher) {
    status = platform::NTE_BAD_ALGID;
    return nullptr;
  }
  status = platform::NTE_FAIL;
  ossl::Ptr<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new());
  const unsigned char iv[8] = {};
  // The init call is given no key length and reads as many bytes as the cipher needs. Without this
  // comparison a 16-byte key passed for DES-EDE3-CBC, which needs 24, would be read past its end.
  if (!context || static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher.get())) != key.size() ||
      EVP_CipherInit_ex2(context.get(), cipher.get(), key.data(), iv, encrypt ? 1 : 0, nullptr) !=
          1) {
    return nullptr;
  }
  status = 0;
  return context;
}

CipherOutcome run(BlockCipher which, std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> input, bool encrypt) {
  CipherOutcome outcome;
  const auto context = keyedContext(which, key, encrypt, outcome.status);
  if (!context) return outcome;
  outcome.status = platform::NTE_FAIL;
  // OpenSSL takes and returns lengths as int; the margin of 16 keeps the cast below and the sum
  // written + last in range.
  if (input.size() > INT_MAX - 16) return outcome;
  // Written in place and cut to length: no second copy of a large text.
  ByteBuffer& out = outcome.bytes;
  out.allocate(input.size() + 16);
  int written = 0, last = 0;
  if (EVP_CipherUpdate(context.get(), out.data(), &written, input.data(),
                       static_cast<int>(input.size())) != 1) {
    out.clear();
    return outcome;
  }
  // When decrypting, this call checks the padding, so damaged data, a wrong key or a length that
  // is not a multiple of 8 fails here rather than in the update. What was already decrypted is
  // dropped.
  if (EVP_CipherFinal_ex(context.get(), out.data() + written, &last) != 1) {
    out.clear();
    if (!encrypt) outcome.status = platform::NTE_BAD_DATA;
    return outcome;
  }
  out.shrink(static_cast<std::size_t>(written + last));
  outcome.status = 0;
  return outcome;
}

// Whole cipher blocks and whole Base64 groups, small enough to stay in the cache.
constexpr std::size_t kSliceBytes = 8 * 3 * 2048;

}  // namespace

CipherOutcome cbcEncrypt(BlockCipher cipher, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> plain) {
  return run(cipher, key, plain, true);
}

CipherOutcome cbcDecrypt(BlockCipher cipher, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> encrypted) {
  return run(cipher, key, encrypted, false);
}

EncryptedText cbcEncryptToBase64(BlockCipher cipher, std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> plain) {
  EncryptedText outcome;
  const auto context = keyedContext(cipher, key, true, outcome.status);
  if (!context) return outcome;
  outcome.status = platform::NTE_FAIL;
  // Room for the padding and for rounding up to whole groups: 10 plain bytes encrypt to 16, which
  // need 24 characters, and (10 + 8 + 2) / 3 * 4 is 24.
  outcome.base64.reserve((plain.size() + 8 + 2) / 3 * 4);
  ByteBuffer slice;
  slice.allocate(kSliceBytes + 16);
  int written = 0;
  // Full slices encrypt to as many bytes; the rest and the padding block go out together.
  while (plain.size() > kSliceBytes) {
    if (EVP_EncryptUpdate(context.get(), slice.data(), &written, plain.data(),
                          static_cast<int>(kSliceBytes)) != 1) {
      return {platform::NTE_FAIL, {}};
    }
    // A full slice is 49152 bytes, a multiple of 3, so its Base64 ends without '=' and the next
    // piece can follow directly.
    base64Append(outcome.base64, slice.bytes().first(static_cast<std::size_t>(written)));
    plain = plain.subspan(kSliceBytes);
  }
  int last = 0;
  // The loop leaves at most 49152 bytes, so with a padding block of up to 8 the output fits the
  // buffer of 49168. An empty text still yields one block of padding.
  if (EVP_EncryptUpdate(context.get(), slice.data(), &written, plain.data(),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), slice.data() + written, &last) != 1) {
    return {platform::NTE_FAIL, {}};
  }
  base64Append(outcome.base64, slice.bytes().first(static_cast<std::size_t>(written + last)));
  outcome.status = 0;
  return outcome;
}

}  // namespace capicomp
