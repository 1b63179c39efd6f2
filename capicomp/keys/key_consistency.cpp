/*
 * Reads the eight numbers of an RSA private key blob and recomputes the relations between them.
 * The blob's size is checked against its stated bit length before any number is read, since
 * BlobReader does no bounds check of its own. The numbers and intermediate results sit in owners
 * that wipe them on release, and a failed allocation ends as a failed check.
 */
#include "capicomp/keys/key_consistency.h"

#include <openssl/bn.h>

#include <memory>

namespace capicomp {
namespace {

constexpr std::size_t kBitLengthOffset = 12;
constexpr std::size_t kExponentOffset = 16;
constexpr std::size_t kModulusOffset = 20;

// The numbers are private key material: wiped when freed.
struct SecretBnFree {
  void operator()(BIGNUM* bn) const noexcept { BN_clear_free(bn); }
};
using SecretBn = std::unique_ptr<BIGNUM, SecretBnFree>;
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const noexcept { BN_CTX_free(ctx); }
};

std::uint32_t littleEndian32(std::span<const std::uint8_t> bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Reads consecutive little-endian integers of the blob as big numbers.
class BlobReader {
 public:
  BlobReader(std::span<const std::uint8_t> blob, std::size_t offset)
      : blob_(blob), offset_(offset) {}
  // The caller must make sure that `length` bytes remain. A failed allocation gives null, which is
  // tested once all numbers have been read.
  SecretBn next(std::size_t length) {
    SecretBn bn(BN_lebin2bn(blob_.data() + offset_, static_cast<int>(length), nullptr));
    offset_ += length;
    return bn;
  }

 private:
  std::span<const std::uint8_t> blob_;
  std::size_t offset_;
};

}  // namespace

bool keyConsistencyCheck(std::span<const std::uint8_t> blob) {
  if (blob.size() < kModulusOffset) return false;
  const std::uint32_t bits = littleEndian32(blob.subspan(kBitLengthOffset));
  // A multiple of 16 makes both `full` and `half` exact byte counts; the upper limit keeps the
  // lengths small enough for the int that BN_lebin2bn takes.
  if (bits == 0 || bits % 16 != 0 || bits > 65536) return false;
  const std::size_t full = bits / 8, half = bits / 16;
  // For 2048 bits `full` is 256 and `half` 128, so the blob must hold exactly 20 + 256 + 640 + 256
  // = 1172 bytes.
  if (blob.size() != kModulusOffset + full + 5 * half + full) return false;

  BlobReader reader(blob, kExponentOffset);
  // Declarators are evaluated from left to right, so their order is the blob's layout and must not
  // change. The four exponent bytes take the reader from offset 16 to the modulus at 20.
  const SecretBn e = reader.next(4), n = reader.next(full), p = reader.next(half),
                 q = reader.next(half), dp = reader.next(half), dq = reader.next(half),
                 qInv = reader.next(half), d = reader.next(full);
  const std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  SecretBn pMinus1(BN_new()), qMinus1(BN_new()), phi(BN_new()), lambda(BN_new()), product(BN_new()),
      remainder(BN_new());
  if (!e || !n || !p || !q || !dp || !dq || !qInv || !d || !ctx || !pMinus1 || !qMinus1 || !phi ||
      !lambda || !product || !remainder) {
    return false;
  }
  // λ = (p−1)(q−1) / gcd(p−1, q−1).
  if (BN_sub(pMinus1.get(), p.get(), BN_value_one()) != 1 ||
      BN_sub(qMinus1.get(), q.get(), BN_value_one()) != 1 ||
      BN_mul(phi.get(), pMinus1.get(), qMinus1.get(), ctx.get()) != 1 || BN_is_zero(phi.get()) ||
      BN_gcd(remainder.get(), pMinus1.get(), qMinus1.get(), ctx.get()) != 1 ||
      BN_div(lambda.get(), nullptr, phi.get(), remainder.get(), ctx.get()) != 1) {
    return false;
  }
  const auto equal = [](const SecretBn& a, const SecretBn& b) {
    return BN_cmp(a.get(), b.get()) == 0;
  };
  // `remainder` is reused, so each comparison must directly follow its computation. Testing e·d
  // modulo λ accepts a d reduced by λ or by (p−1)(q−1): with p = 7, q = 13 and e = 5, λ is 12, and
  // both d = 5 and d = 29 leave 1. BN_mod_inverse returns null when there is no inverse, as when p
  // equals q, and the check fails.
  return BN_mul(product.get(), p.get(), q.get(), ctx.get()) == 1 && equal(product, n) &&
         BN_mod(remainder.get(), d.get(), pMinus1.get(), ctx.get()) == 1 && equal(remainder, dp) &&
         BN_mod(remainder.get(), d.get(), qMinus1.get(), ctx.get()) == 1 && equal(remainder, dq) &&
         BN_mod_inverse(remainder.get(), q.get(), p.get(), ctx.get()) != nullptr &&
         equal(remainder, qInv) &&
         BN_mod_mul(remainder.get(), e.get(), d.get(), lambda.get(), ctx.get()) == 1 &&
         BN_is_one(remainder.get()) &&
         BN_gcd(remainder.get(), e.get(), phi.get(), ctx.get()) == 1 && BN_is_one(remainder.get());
}

}  // namespace capicomp
