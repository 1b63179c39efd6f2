/*
 * Computes SHA-1 over bytes in memory with one call, or over a file through an OpenSSL digest
 * context fed slice by slice. The path overload opens the file and passes it to the overload for
 * an open file, which holds the read loop and settles the status.
 */
#include "pkcs11comp/sign/sha1.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <vector>

#include "pkcs11comp/sign/input_file.h"
#include "platform/ossl.h"

namespace pkcs11comp {
namespace {

// Large slices keep the system calls per byte few; the slice stays off the stack.
constexpr std::size_t kSliceSize = std::size_t{1} << 20;

}  // namespace

// An empty span yields the digest of zero bytes, where sha1OfFile answers kNoData.
Sha1Digest sha1(std::span<const std::uint8_t> data) {
  Sha1Digest out;
  SHA1(data.data(), data.size(), out.data());
  return out;
}

StreamedDigest sha1OfFile(const std::string& path) {
  std::optional<InputFile> file = InputFile::open(path);
  if (!file) return {};
  return sha1OfFile(*file);
}

StreamedDigest sha1OfFile(InputFile& file) {
  StreamedDigest result;
  ossl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) {
    result.status = StreamedDigestStatus::kReadError;
    return result;
  }
  std::vector<std::uint8_t> chunk(kSliceSize);
  std::uint64_t total = 0;
  for (;;) {
    std::optional<std::size_t> n = file.read(chunk);
    if (!n) {
      result.status = StreamedDigestStatus::kReadError;
      return result;
    }
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), chunk.data(), *n);
    total += *n;
  }
  // Tested before the empty case, so a file of 10 bytes cut to 0 gives kReadError and not kNoData.
  if (total < file.size()) {
    result.status = StreamedDigestStatus::kReadError;
    return result;
  }
  if (total == 0) return result;
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), result.digest.data(), &length);
  result.status = StreamedDigestStatus::kOk;
  return result;
}

}  // namespace pkcs11comp
