#pragma once
// Text forms of certificate fields: upper-case hex, the one-line distinguished name and the
// fourteen-digit validity time at UTC+8.

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pkcs11comp {

// Two upper-case hex digits per byte, no separators.
std::string hexText(std::span<const unsigned char> data);

inline constexpr std::size_t kMaxNameTextBytes = 4096;

// "C=TW,O=Example,CN=Name": short names from OpenSSL's object table (dotted OID when
// unknown), values as their stored bytes. A GeneralString made of four-byte characters
// whose first three bytes are zero keeps only the last byte of each. An entry that would
// take the text past 4096 bytes ends it. Null or empty name: "".
std::string nameText(const X509_NAME* name);

// The UTC time in seconds since 1970 of a UTCTime (two-digit years below 50 are 20YY) or
// GeneralizedTime. Seconds are optional, a fraction is skipped, the zone letter is not
// read. nullopt for a time that cannot be read.
std::optional<std::int64_t> certTimeSeconds(const ASN1_TIME* time);

// YYYYMMDDhhmmss at UTC+8, whatever the machine's zone. A time that cannot be read is
// taken as second 0 of 1970 (so "19700101080000").
std::string certTimeText(const ASN1_TIME* time);

}  // namespace pkcs11comp
