#pragma once
// Owning pointers for OpenSSL objects: ossl::Ptr<X509>, ossl::Ptr<PKCS7>, ... free
// themselves with the type's own free function.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ossl {

template <typename T>
struct Deleter;

#define NUVAREL_OSSL_DELETER(Type, free_fn) \
  template <>                              \
  struct Deleter<Type> {                   \
    void operator()(Type* p) const noexcept { free_fn(p); } \
  };

NUVAREL_OSSL_DELETER(BIO, BIO_free_all)
NUVAREL_OSSL_DELETER(BIGNUM, BN_free)
NUVAREL_OSSL_DELETER(BN_CTX, BN_CTX_free)
NUVAREL_OSSL_DELETER(EVP_PKEY, EVP_PKEY_free)
NUVAREL_OSSL_DELETER(EVP_PKEY_CTX, EVP_PKEY_CTX_free)
NUVAREL_OSSL_DELETER(EVP_MD_CTX, EVP_MD_CTX_free)
NUVAREL_OSSL_DELETER(EVP_CIPHER_CTX, EVP_CIPHER_CTX_free)
NUVAREL_OSSL_DELETER(RSA, RSA_free)
NUVAREL_OSSL_DELETER(RSA_METHOD, RSA_meth_free)
NUVAREL_OSSL_DELETER(X509, X509_free)
NUVAREL_OSSL_DELETER(X509_NAME, X509_NAME_free)
NUVAREL_OSSL_DELETER(X509_STORE, X509_STORE_free)
NUVAREL_OSSL_DELETER(X509_STORE_CTX, X509_STORE_CTX_free)
NUVAREL_OSSL_DELETER(X509_REQ, X509_REQ_free)
NUVAREL_OSSL_DELETER(X509_EXTENSION, X509_EXTENSION_free)
NUVAREL_OSSL_DELETER(PKCS7, PKCS7_free)
NUVAREL_OSSL_DELETER(PKCS12, PKCS12_free)
NUVAREL_OSSL_DELETER(PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free)
NUVAREL_OSSL_DELETER(CMS_ContentInfo, CMS_ContentInfo_free)
// ASN1_INTEGER, ASN1_OCTET_STRING and ASN1_TIME are all this one type.
NUVAREL_OSSL_DELETER(ASN1_STRING, ASN1_STRING_free)
NUVAREL_OSSL_DELETER(SSL_CTX, SSL_CTX_free)
NUVAREL_OSSL_DELETER(SSL, SSL_free)

#undef NUVAREL_OSSL_DELETER

template <typename T>
using Ptr = std::unique_ptr<T, Deleter<T>>;

// Frees a STACK_OF(X509) together with its certificates.
struct X509StackDeleter {
  void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
using X509Stack = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

// Memory OpenSSL allocated for the caller: what i2d_* and ASN1_STRING_to_UTF8 write out, the
// strings PKCS12_get_friendlyname returns.
struct MemoryDeleter {
  void operator()(void* p) const noexcept { OPENSSL_free(p); }
};
template <typename T = unsigned char>
using Memory = std::unique_ptr<T, MemoryDeleter>;

// The DER encoding of `certificate`; empty when it cannot be encoded.
inline std::vector<std::uint8_t> certificateDer(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = certificate ? i2d_X509(certificate, &der) : -1;
  const Memory<> owner(der);
  if (length <= 0) return {};
  return {der, der + length};
}

}  // namespace ossl
