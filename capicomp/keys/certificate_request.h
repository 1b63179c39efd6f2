#pragma once
// The PKCS#10 request for a key of a container: version 0, a subject of one relative name
// holding the common name as a BMPString, the key's public part, no attributes, signed with
// the container's private key (SHA-256 with RSA for the RSA+AES provider type, SHA-1 with RSA
// otherwise) under an algorithm identifier without parameters.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/store/key_container.h"

namespace capicomp {

// The DER request. Throws PlatformError with the status of the failing step (the container's
// own, or NTE_FAIL for an encoding step).
std::vector<std::uint8_t> buildCertificateRequest(const platform::KeyContainer& container,
                                                  std::uint32_t keySpec,
                                                  std::u16string_view commonName,
                                                  std::uint32_t providerType);

}  // namespace capicomp
