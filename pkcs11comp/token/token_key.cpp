// RSA keys whose private operations run on the token.

#include <openssl/rsa.h>

#include <memory>

#include "pkcs11comp/token/module_context.h"
#include "pkcs11comp/token/token_error.h"
#include "pkcs11comp/token/token_layer.h"

namespace pkcs11comp::token {
namespace {

// What an RSA key knows about the token object behind it.
struct TokenKeyRef {
  std::uint64_t contextId;
  CK_OBJECT_HANDLE handle;
};

// No callbacks on the index: OpenSSL would keep calling them for every RSA key of the process
// after this library is unloaded. The key method's finish frees the reference instead.
int refIndex() {
  static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int finishTokenKey(RSA* rsa) {
  delete static_cast<TokenKeyRef*>(RSA_get_ex_data(rsa, refIndex()));
  RSA_set_ex_data(rsa, refIndex(), nullptr);
  const auto finish = RSA_meth_get_finish(RSA_PKCS1_OpenSSL());
  return finish ? finish(rsa) : 1;
}

// Called by OpenSSL with the ready DigestInfo for PKCS#1 v1.5 signatures.
int tokenPrivateEncrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa,
                        int padding) {
  const auto* ref = static_cast<const TokenKeyRef*>(RSA_get_ex_data(rsa, refIndex()));
  auto& context = moduleContext();
  if (padding != RSA_PKCS1_PADDING || !ref || length < 0) {
    recordError(fn::RsaSign, CKR_MECHANISM_INVALID);
    return -1;
  }
  if (!context || context->id() != ref->contextId) {
    recordError(fn::RsaSign, reason::NoSession);
    return -1;
  }
  const auto signature = context->rsaSign(ref->handle, static_cast<std::size_t>(RSA_size(rsa)),
                                          std::span(from, static_cast<std::size_t>(length)));
  if (!signature) return -1;
  std::copy(signature->begin(), signature->end(), to);
  return static_cast<int>(signature->size());
}

ossl::Ptr<RSA_METHOD> makeTokenMethod() {
  ossl::Ptr<RSA_METHOD> method(RSA_meth_dup(RSA_PKCS1_OpenSSL()));
  if (method && (!RSA_meth_set1_name(method.get(), "token RSA") ||
                 !RSA_meth_set_priv_enc(method.get(), tokenPrivateEncrypt) ||
                 !RSA_meth_set_finish(method.get(), finishTokenKey))) {
    method.reset();
  }
  return method;
}

// Made when the library loads, before the component state exists, so that it is destroyed
// after the state and the token key it may still hold when the library is unloaded.
const ossl::Ptr<RSA_METHOD> g_tokenMethod = makeTokenMethod();

ossl::Ptr<BIGNUM> toBignum(const Bytes& bytes) {
  return ossl::Ptr<BIGNUM>(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

ossl::Ptr<EVP_PKEY> tokenKey(const PrivateKeyEntry& key) {
  auto& context = moduleContext();
  if (!context || key.modulus.empty() || key.publicExponent.empty() || !g_tokenMethod) return {};
  ossl::Ptr<RSA> rsa(RSA_new());
  ossl::Ptr<BIGNUM> n = toBignum(key.modulus);
  ossl::Ptr<BIGNUM> e = toBignum(key.publicExponent);
  if (!rsa || !n || !e || !RSA_set0_key(rsa.get(), n.get(), e.get(), nullptr)) return {};
  n.release();
  e.release();
  // The method goes on before the key is wrapped, or OpenSSL hands the key to its default
  // provider, which has no private half.
  if (!RSA_set_method(rsa.get(), g_tokenMethod.get())) return {};
  auto ref = std::make_unique<TokenKeyRef>(TokenKeyRef{context->id(), key.handle});
  if (!RSA_set_ex_data(rsa.get(), refIndex(), ref.get())) return {};
  ref.release();
  ossl::Ptr<EVP_PKEY> pkey(EVP_PKEY_new());
  if (!pkey || !EVP_PKEY_assign_RSA(pkey.get(), rsa.get())) return {};
  rsa.release();
  return pkey;
}

std::optional<Bytes> rsaSign(const PrivateKeyEntry& key,
                             std::span<const unsigned char> digestInfo) {
  auto& context = moduleContext();
  if (!context) {
    recordError(fn::RsaSign, reason::NoSession);
    return std::nullopt;
  }
  return context->rsaSign(key.handle, key.modulus.size(), digestInfo);
}

std::optional<Bytes> signDigestInfo(EVP_PKEY* key, std::span<const unsigned char> digestInfo) {
  if (!key) return std::nullopt;
  ossl::Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t length = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &length, digestInfo.data(), digestInfo.size()) <= 0) {
    return std::nullopt;
  }
  Bytes signature(length);
  if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digestInfo.data(), digestInfo.size()) <=
      0) {
    return std::nullopt;
  }
  signature.resize(length);
  return signature;
}

}  // namespace pkcs11comp::token
