#pragma once
// The mobile key record: one RSA private key with its certificate and a few facts about it,
// in the component's own layout (integers big-endian, n the modulus length in bits):
//   "MERO", n (4), public exponent (4), modulus (n/8), prime1, prime2, exponent1, exponent2,
//   coefficient (n/16 each), private exponent (n/8), common-name length (4) and bytes (UTF-8),
//   serial length (4) and bytes (as encoded in the certificate), SHA-1 thumbprint (20),
//   notBefore and notAfter (14 local-time digits each), certificate length (4) and DER.
// It travels encrypted with three-key Triple DES (CBC, zero IV, PKCS#5) under SHA-1 of the
// password followed by "QZEP", DES parity set: the same inputs always give the same text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capicomp/state/byte_buffer.h"
#include "capicomp/stores/cert_info.h"

namespace capicomp {

// The plain record from a PRIVATEKEYBLOB (key_blob.h) and the key's certificate; nullopt
// when the blob is not a private RSA blob or a certificate field cannot be produced.
std::optional<ByteBuffer> buildMobileKeyRecord(std::span<const std::uint8_t> privateKeyBlob,
                                               const CertInfo& certificate);

// The 24-byte Triple DES key of a password (narrow bytes); nullopt when the digest fails.
std::optional<ByteBuffer> mobileRecordKey(std::string_view password);

struct EncryptedRecord {
  std::int32_t code = 0;  // 0, 5035 (password digest) or 5063 (encryption or Base64)
  std::string base64;
};
EncryptedRecord encryptMobileKeyRecord(const ByteBuffer& record, std::string_view password);

}  // namespace capicomp
