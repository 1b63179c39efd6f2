/*
 * Writes the content into OpenSSL's BIO chain part by part, finalises the structure, then encodes
 * it in two passes, the first only measuring the length.
 */
#include "platform/pkcs7_stream.h"

#include <algorithm>
#include <climits>

#include "platform/ossl.h"

namespace platform {

std::optional<std::vector<std::uint8_t>> streamPkcs7(PKCS7* p7,
                                                     std::span<const std::uint8_t> content) {
  ossl::Ptr<BIO> stream(PKCS7_dataInit(p7, nullptr));
  if (!stream) return std::nullopt;
  for (std::size_t done = 0; done < content.size();) {
    // BIO_write takes an int length, so 3 GiB goes as 2,147,483,647 bytes and then 1,073,741,825.
    const int part = static_cast<int>(std::min<std::size_t>(content.size() - done, INT_MAX));
    if (BIO_write(stream.get(), content.data() + done, part) != part) return std::nullopt;
    done += static_cast<std::size_t>(part);
  }
  if (BIO_flush(stream.get()) != 1 || PKCS7_dataFinal(p7, stream.get()) != 1) {
    return std::nullopt;
  }
  const int length = i2d_PKCS7(p7, nullptr);
  if (length <= 0) return std::nullopt;
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  // i2d_PKCS7 advances the pointer it is given, so it gets a copy.
  unsigned char* out = der.data();
  if (i2d_PKCS7(p7, &out) != length) return std::nullopt;
  return der;
}

}  // namespace platform
