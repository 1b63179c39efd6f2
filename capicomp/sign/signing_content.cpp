/*
 * Turns text into the exact byte sequence to be signed, and hashes byte sequences with OpenSSL.
 */
#include "capicomp/sign/signing_content.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "capicomp/sign/sign_flags.h"
#include "platform/text.h"

namespace capicomp {

std::vector<std::uint8_t> signingContent(std::u16string_view text, std::int32_t flags) {
  if ((flags & kSignAnsiText) != 0) {
    const std::string narrow = platform::toUtf8(text);
    return {narrow.begin(), narrow.end()};
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    // Low byte first, whatever the byte order of the machine: U+0416 becomes 16 04.
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

std::vector<std::uint8_t> digestOf(platform::HashAlgorithm algorithm,
                                   std::span<const std::uint8_t> bytes) {
  const EVP_MD* md = algorithm == platform::HashAlgorithm::Md5 ? EVP_md5() : EVP_sha1();
  // EVP_Digest writes into a buffer of the largest digest size; the resize below cuts it to the
  // real length, 16 bytes for MD5 or 20 for SHA-1.
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, md, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  digest.resize(length);
  return digest;
}

}  // namespace capicomp
