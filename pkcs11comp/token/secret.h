#pragma once
// A copy of a PIN or password, zero-terminated for the C interfaces that want one, wiped
// when it goes away.

#include <openssl/crypto.h>

#include <span>
#include <string_view>
#include <vector>

namespace pkcs11comp::token {

class Secret {
 public:
  // One allocation of the final size: a buffer that grew would free an unwiped copy.
  explicit Secret(std::string_view text) {
    bytes_.reserve(text.size() + 1);
    bytes_.assign(text.begin(), text.end());
    bytes_.push_back('\0');
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  const char* c_str() const { return bytes_.data(); }
  std::span<unsigned char> bytes() {
    return {reinterpret_cast<unsigned char*>(bytes_.data()), bytes_.size() - 1};
  }

 private:
  std::vector<char> bytes_;
};

}  // namespace pkcs11comp::token
