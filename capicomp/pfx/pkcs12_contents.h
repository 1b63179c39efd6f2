#pragma once
// The certificates and private keys of a PKCS#12 (PFX) file, decrypted with its password.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ossl.h"

namespace capicomp {

struct Pkcs12Certificate {
  std::vector<std::uint8_t> der;
  std::vector<std::uint8_t> localKeyId;
  std::optional<std::string> friendlyName;  // UTF-8
};

struct Pkcs12Key {
  ossl::Ptr<EVP_PKEY> key;
  std::vector<std::uint8_t> localKeyId;
};

struct Pkcs12Contents {
  std::vector<Pkcs12Certificate> certificates;  // in file order
  std::vector<Pkcs12Key> keys;
};

class Pkcs12File {
 public:
  // nullopt when `bytes` are not one whole PKCS#12 structure, or when its MAC or the
  // encryption of contents or keys that are visible without a password asks for more than ten
  // million key-derivation iterations.
  static std::optional<Pkcs12File> parse(std::span<const std::uint8_t> bytes);

  // Whether the password (nullopt: the absent password, which differs from the empty one)
  // verifies the file's integrity MAC. A file without a MAC verifies any password here; its
  // contents then show whether the password is right.
  bool verifyPassword(std::optional<std::string_view> password) const;
  // The decrypted contents; nullopt when the password does not decrypt them or they are
  // damaged.
  std::optional<Pkcs12Contents> contents(std::optional<std::string_view> password) const;

 private:
  explicit Pkcs12File(ossl::Ptr<PKCS12> pkcs12) : pkcs12_(std::move(pkcs12)) {}
  ossl::Ptr<PKCS12> pkcs12_;
};

}  // namespace capicomp
