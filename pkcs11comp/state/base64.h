#pragma once
// The Base64 text form of every binary result and input of the component: standard
// alphabet, "=" padding, one line.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pkcs11comp {

using Bytes = std::vector<unsigned char>;

inline constexpr std::size_t kMaxCertificateBytes = 4096;

std::string base64Encode(std::span<const unsigned char> data);
inline std::string base64Encode(std::string_view data) {
  return base64Encode(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

// Skips every "\n" and a "\r" directly before one. Fails (nullopt) on any other character
// outside the alphabet, on more than two "=", on an alphabet character after "=", and on a
// final group of a single character.
std::optional<Bytes> base64Decode(std::string_view text);

// base64Decode for inputs that hold a certificate: more than 4096 decoded bytes fail too.
std::optional<Bytes> base64DecodeCertificate(std::string_view text);

}  // namespace pkcs11comp
