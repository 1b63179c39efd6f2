#pragma once
// Owning pointers for the OpenSSL stacks of a PKCS#12 file: its safe bags and the PKCS#7
// safes that hold them.

#include <openssl/pkcs12.h>

#include <memory>

namespace platform::pkcs12 {

struct SafeBagStackDeleter {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const noexcept {
    sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
  }
};
using SafeBags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagStackDeleter>;

struct Pkcs7StackDeleter {
  void operator()(STACK_OF(PKCS7) * s) const noexcept { sk_PKCS7_pop_free(s, PKCS7_free); }
};
using AuthSafes = std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackDeleter>;

}  // namespace platform::pkcs12
