#pragma once
// The certificates and private keys of a PKCS#12 (PFX) file, decrypted with its password.

#include <openssl/pkcs12.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ossl.h"
#include "platform/pkcs12_work.h"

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

// A file's work is bounded (platform/pkcs12_work.h has the budget and its reasons): every step
// is paid for before it runs, and a file that asks for more than its budget is refused.
class Pkcs12File {
 public:
  // nullopt when `bytes` are not one whole PKCS#12 structure, or when what is visible of it
  // without a password (its MAC, the encryption of its safes, unencrypted bags) is already past
  // the budget.
  static std::optional<Pkcs12File> parse(std::span<const std::uint8_t> bytes);

  // Whether the password (nullopt: the absent password, which differs from the empty one)
  // verifies the file's integrity MAC. A file without a MAC verifies any password here; its
  // contents then show whether the password is right.
  bool verifyPassword(std::optional<std::string_view> password) const;
  // The decrypted contents; nullopt when the password does not decrypt them, they are
  // damaged, or they are past the budget.
  std::optional<Pkcs12Contents> contents(std::optional<std::string_view> password) const;
  // Whether a step was refused because the file asks for more work than any real file: such
  // a file is malformed, whatever the password.
  bool overBudget() const { return overBudget_; }

 private:
  explicit Pkcs12File(ossl::Ptr<PKCS12> pkcs12) : pkcs12_(std::move(pkcs12)) {}
  // Adds `work` to what was spent; false once that is past the budget.
  bool spend(const platform::pkcs12::Work& work) const;
  bool spendOnBags(const STACK_OF(PKCS12_SAFEBAG) * bags) const;

  ossl::Ptr<PKCS12> pkcs12_;
  mutable platform::pkcs12::Work spent_;
  mutable bool overBudget_ = false;
};

}  // namespace capicomp
