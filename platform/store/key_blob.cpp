/*
 * Converts RSA keys between OpenSSL objects and CryptoAPI key blobs. Writing checks that the key
 * fits the format, emits the fixed header and appends the integers in the order of one field
 * table; parsing walks the same table to collect the integers for OpenSSL. Sizes follow from the
 * bit length, so that number is validated before anything is computed from it. A parsed key is
 * returned only after OpenSSL has checked its integers.
 */
#include "platform/store/key_blob.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>

#include <array>

#include "platform/store/status.h"

namespace platform {
namespace {

constexpr std::uint32_t kMagicPublic = 0x31415352;   // "RSA1"
constexpr std::uint32_t kMagicPrivate = 0x32415352;  // "RSA2"
constexpr std::size_t kHeaderSize = 20;
constexpr std::uint32_t kMaxBits = 16384;

// The integers after the header (a public blob holds only the first), each with its size in
// units of bitlen/16.
struct Field {
  const char* param;
  std::size_t halves;
};
// The order is the order in the blob, and the modulus must stay first because a public blob uses
// the first entry alone. With 2048 bits, an entry of 2 takes 2 * 2048 / 16 = 256 bytes and an
// entry of 1 takes 128.
constexpr std::array kPrivateFields = {
    Field{OSSL_PKEY_PARAM_RSA_N, 2},         Field{OSSL_PKEY_PARAM_RSA_FACTOR1, 1},
    Field{OSSL_PKEY_PARAM_RSA_FACTOR2, 1},   Field{OSSL_PKEY_PARAM_RSA_EXPONENT1, 1},
    Field{OSSL_PKEY_PARAM_RSA_EXPONENT2, 1}, Field{OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 1},
    Field{OSSL_PKEY_PARAM_RSA_D, 2},
};

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The caller must make sure that four bytes exist at the offset.
std::uint32_t getU32(std::span<const std::uint8_t> in, std::size_t at) {
  return std::uint32_t{in[at]} | std::uint32_t{in[at + 1]} << 8 | std::uint32_t{in[at + 2]} << 16 |
         std::uint32_t{in[at + 3]} << 24;
}

ossl::Ptr<BIGNUM> param(const EVP_PKEY& key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(&key, name, &bn) != 1) {
    throw PlatformError(NTE_BAD_KEY, std::string("RSA key lacks ") + name);
  }
  return ossl::Ptr<BIGNUM>(bn);
}

// Short integers are padded with zeros at the high end. One too large for its field makes the call
// return -1, for example a prime longer than half the modulus.
void putLittleEndian(std::vector<std::uint8_t>& out, const BIGNUM& bn, std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + size);
  if (BN_bn2lebinpad(&bn, out.data() + at, static_cast<int>(size)) < 0) {
    throw PlatformError(NTE_BAD_KEY, "RSA key integer does not fit its blob field");
  }
}

std::vector<std::uint8_t> header(std::uint8_t type, std::uint32_t algorithm, std::uint32_t magic,
                                 const EVP_PKEY& key, std::uint32_t& bits) {
  if (EVP_PKEY_get_base_id(&key) != EVP_PKEY_RSA)
    throw PlatformError(NTE_BAD_KEY, "not an RSA key");
  bits = static_cast<std::uint32_t>(EVP_PKEY_get_bits(&key));
  // A multiple of 16 makes both bits / 8 and bits / 16 whole byte counts, so no field size is
  // rounded.
  if (bits == 0 || bits % 16 != 0 || bits > kMaxBits) {
    throw PlatformError(NTE_BAD_KEY, "RSA key length does not fit a key blob");
  }
  const auto e = param(key, OSSL_PKEY_PARAM_RSA_E);
  if (BN_num_bits(e.get()) > 32) throw PlatformError(NTE_BAD_KEY, "RSA exponent above 32 bits");
  std::vector<std::uint8_t> out = {type, 2, 0, 0};
  putU32(out, algorithm);
  putU32(out, magic);
  putU32(out, bits);
  putU32(out, static_cast<std::uint32_t>(BN_get_word(e.get())));
  return out;
}

struct ParamBuilderDeleter {
  void operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
};
struct ParamsDeleter {
  void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};

}  // namespace

std::uint32_t keyAlgorithmForSpec(std::uint32_t keySpec) {
  return keySpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
}

std::vector<std::uint8_t> publicKeyBlob(const EVP_PKEY& key, std::uint32_t algorithm) {
  std::uint32_t bits = 0;
  auto out = header(PUBLICKEYBLOB, algorithm, kMagicPublic, key, bits);
  putLittleEndian(out, *param(key, OSSL_PKEY_PARAM_RSA_N), bits / 8);
  return out;
}

std::vector<std::uint8_t> privateKeyBlob(const EVP_PKEY& key, std::uint32_t algorithm) {
  std::uint32_t bits = 0;
  auto out = header(PRIVATEKEYBLOB, algorithm, kMagicPrivate, key, bits);
  try {
    for (const auto& field : kPrivateFields) {
      putLittleEndian(out, *param(key, field.param), field.halves * bits / 16);
    }
  } catch (...) {
    // The buffer may already hold primes when a later field fails, and the caller never gets it to
    // wipe.
    OPENSSL_cleanse(out.data(), out.size());
    throw;
  }
  return out;
}

ParsedKeyBlob parseKeyBlob(std::span<const std::uint8_t> blob) {
  // The length test comes first, so the header reads below stay inside the blob.
  if (blob.size() < kHeaderSize || blob[1] != 2) {
    throw PlatformError(NTE_BAD_DATA, "not a key blob");
  }
  const std::uint8_t type = blob[0];
  const std::uint32_t magic = getU32(blob, 8);
  const std::uint32_t bits = getU32(blob, 12);
  const bool isPublic = type == PUBLICKEYBLOB && magic == kMagicPublic;
  const bool isPrivate = type == PRIVATEKEYBLOB && magic == kMagicPrivate;
  if ((!isPublic && !isPrivate) || bits == 0 || bits % 16 != 0 || bits > kMaxBits) {
    throw PlatformError(NTE_BAD_DATA, "not an RSA key blob");
  }
  // For 2048 bits a public blob has 20 + 256 = 276 bytes and a private one 20 + 512 + 640 = 1172.
  // The exact match keeps the field loop in bounds without further checks.
  const std::size_t expected = kHeaderSize + (isPublic ? bits / 8 : bits / 8 * 2 + 5 * bits / 16);
  if (blob.size() != expected) throw PlatformError(NTE_BAD_DATA, "key blob has the wrong size");

  std::unique_ptr<OSSL_PARAM_BLD, ParamBuilderDeleter> builder(OSSL_PARAM_BLD_new());
  ossl::Ptr<BIGNUM> e(BN_new());
  if (!builder || !e || BN_set_word(e.get(), getU32(blob, 16)) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    throw PlatformError(NTE_FAIL, "out of memory");
  }
  std::vector<ossl::Ptr<BIGNUM>> numbers;  // the builder refers to them until to_param
  std::size_t at = kHeaderSize;
  const std::size_t fieldCount = isPublic ? 1 : kPrivateFields.size();
  for (std::size_t i = 0; i < fieldCount; ++i) {
    const std::size_t size = kPrivateFields[i].halves * bits / 16;
    // Secure numbers come from OpenSSL's secure heap if the process has set one up, and from
    // ordinary memory otherwise.
    numbers.emplace_back(BN_secure_new());
    if (!numbers.back() ||
        !BN_lebin2bn(blob.data() + at, static_cast<int>(size), numbers.back().get()) ||
        OSSL_PARAM_BLD_push_BN(builder.get(), kPrivateFields[i].param, numbers.back().get()) != 1) {
      throw PlatformError(NTE_FAIL, "out of memory");
    }
    at += size;
  }
  std::unique_ptr<OSSL_PARAM, ParamsDeleter> params(OSSL_PARAM_BLD_to_param(builder.get()));
  ossl::Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, isPublic ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR,
                        params.get()) != 1) {
    throw PlatformError(NTE_BAD_KEY, "key blob integers do not form an RSA key");
  }
  // The result takes ownership of the raw key before the check, so a failed check frees it.
  ParsedKeyBlob parsed{type, getU32(blob, 4), ossl::Ptr<EVP_PKEY>(raw)};
  ossl::Ptr<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, raw, nullptr));
  // Building a key from integers does not prove that they belong together. The public check looks
  // at modulus and exponent, the pairwise check at whether the private half matches the public
  // one.
  const int ok = !check     ? 0
                 : isPublic ? EVP_PKEY_public_check(check.get())
                            : EVP_PKEY_pairwise_check(check.get());
  if (ok != 1) throw PlatformError(NTE_BAD_KEY, "key blob integers do not form an RSA key");
  return parsed;
}

}  // namespace platform
