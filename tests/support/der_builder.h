#pragma once
// DER written by the tests themselves, apart from the code under test, so that a record the
// code writes can be compared byte for byte with one built from its fields: tag, the shortest
// definite length, contents.

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace nuvarel::test_support::der {

using Bytes = std::vector<std::uint8_t>;

inline Bytes tlv(std::uint8_t tag, const Bytes& contents) {
  Bytes out{tag};
  Bytes length;
  for (std::size_t n = contents.size(); n > 0; n >>= 8) {
    length.insert(length.begin(), static_cast<std::uint8_t>(n));
  }
  if (contents.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(contents.size()));
  } else {
    out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

inline Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes sequence(std::initializer_list<Bytes> parts) { return tlv(0x30, joined(parts)); }
inline Bytes set(std::initializer_list<Bytes> parts) { return tlv(0x31, joined(parts)); }
inline Bytes oid(const Bytes& arcs) { return tlv(0x06, arcs); }
// An object identifier under 1.2.840.113549.1 (PKCS).
inline Bytes pkcsOid(std::initializer_list<std::uint8_t> arcs) {
  Bytes arc = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01};
  arc.insert(arc.end(), arcs);
  return oid(arc);
}
inline const Bytes kNull = {0x05, 0x00};

// i2d output of an OpenSSL object, e.g. encoded(i2d_X509_NAME, name).
template <typename T>
Bytes encoded(int (*i2d)(const T*, unsigned char**), const T* object) {
  unsigned char* der = nullptr;
  const int length = i2d(object, &der);
  if (length <= 0) return {};
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

// Upper-case hexadecimal, so that a mismatch shows where the bytes part.
inline std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace nuvarel::test_support::der
