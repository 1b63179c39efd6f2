#pragma once
// The last stage of building a PKCS#7 structure whose type and signers or recipients are set:
// the content streamed through PKCS7_dataInit .. PKCS7_dataFinal (which signs or enciphers
// it), then the whole ContentInfo in DER.

#include <openssl/pkcs7.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// Empty when a stage failed; OpenSSL's error queue says which.
std::optional<std::vector<std::uint8_t>> streamPkcs7(PKCS7* p7,
                                                     std::span<const std::uint8_t> content);

}  // namespace platform
