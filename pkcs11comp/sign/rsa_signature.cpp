/*
 * Offers two independent helpers: one wraps a finished SHA-1 digest for signing elsewhere, the
 * other hashes and signs data with SHA-256 in one go.
 */
#include "pkcs11comp/sign/rsa_signature.h"

#include <algorithm>

#include "platform/ossl.h"

namespace pkcs11comp {
namespace {

constexpr std::array<std::uint8_t, 15> kSha1DigestInfoPrefix{
    0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

}  // namespace

Sha1DigestInfo sha1DigestInfo(const Sha1Digest& digest) {
  Sha1DigestInfo out;
  // The copy returns the position after the 15 prefix bytes, where the 20 digest bytes fill the
  // array to exactly 35.
  auto next = std::copy(kSha1DigestInfoPrefix.begin(), kSha1DigestInfoPrefix.end(), out.begin());
  std::copy(digest.begin(), digest.end(), next);
  return out;
}

std::optional<std::vector<std::uint8_t>> signSha256(EVP_PKEY* key,
                                                    std::span<const std::uint8_t> data) {
  ossl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!ctx || key == nullptr) return std::nullopt;
  // The key's size is an upper bound, 256 bytes for a 2048-bit RSA key; the length reported by
  // EVP_SignFinal trims it below.
  std::vector<std::uint8_t> signature(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
  unsigned int length = 0;
  if (EVP_SignInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_SignUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_SignFinal(ctx.get(), signature.data(), &length, key) != 1) {
    return std::nullopt;
  }
  signature.resize(length);
  return signature;
}

}  // namespace pkcs11comp
