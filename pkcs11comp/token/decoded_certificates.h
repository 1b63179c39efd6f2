#pragma once
// Certificates decoded once: a token's certificates come back byte for byte the same at every
// GetCardStatus and login, and decoding one (its public key above all) costs more than reading
// it from the token. The last few decoded are kept for the life of the library.

#include <span>

#include "platform/ossl.h"

namespace pkcs11comp::token {

// The certificate whose DER is `der`, shared with earlier calls for the same bytes; null when
// the bytes do not decode as a certificate (as d2i_X509 decides).
ossl::Ptr<X509> decodedCertificate(std::span<const unsigned char> der);

}  // namespace pkcs11comp::token
