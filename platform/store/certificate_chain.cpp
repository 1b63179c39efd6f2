/*
 * Runs OpenSSL's verifier over certificates from the user's stores and turns its findings into
 * trust bits and a list of encodings. The verify callback never stops the run: it adds a bit for
 * each problem to the result's errorStatus, which it reaches through a slot in the verification
 * context. The chain OpenSSL built is then copied out as DER.
 */
#include "platform/store/certificate_chain.h"

#include <openssl/x509_vfy.h>

#include "platform/ossl.h"
#include "platform/store/status.h"

namespace platform {
namespace {

std::uint32_t trustBitsFor(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_TRUST_IS_REVOKED;
    default:
      // Errors not listed above still set a bit, so no reported problem leaves the status at 0.
      return CERT_TRUST_INVALID_EXTENSION;
  }
}

int statusIndex() {
  // The slot is registered once per process, on first use; setting and reading the pointer must
  // use the same index.
  static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Records every problem and lets verification go on, so the whole chain is built and every
// element's status is seen.
int collectStatus(int ok, X509_STORE_CTX* ctx) {
  if (!ok) {
    // Points at the errorStatus of the chain being built. Bits add up over the calls: an expired
    // certificate below an untrusted root gives 0x1 | 0x20 = 0x21.
    auto* status = static_cast<std::uint32_t*>(X509_STORE_CTX_get_ex_data(ctx, statusIndex()));
    *status |= trustBitsFor(X509_STORE_CTX_get_error(ctx));
  }
  return 1;
}

ossl::Ptr<X509> decodeCertificate(std::span<const std::uint8_t> der) {
  // d2i_X509 moves the pointer it is given past what it read, so it gets a copy. It returns null
  // when the bytes do not decode.
  const unsigned char* p = der.data();
  return ossl::Ptr<X509>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Adds the decodable certificates of `store` to `out`; entries that do not decode are skipped.
void collect(CertificateStore& store, STACK_OF(X509) * out) {
  for (const auto& entry : store.certificates()) {
    if (auto x = decodeCertificate(entry.certificate.der)) sk_X509_push(out, x.release());
  }
}

std::vector<std::uint8_t> encode(X509* x) {
  auto der = ossl::certificateDer(x);
  if (der.empty()) throw PlatformError(NTE_FAIL, "cannot encode a chain certificate");
  return der;
}

}  // namespace

CertificateChain buildCertificateChain(std::span<const std::uint8_t> endCertificate,
                                       CertificateStore* extra, std::time_t checkTime) {
  auto leaf = decodeCertificate(endCertificate);
  if (!leaf) throw PlatformError(NTE_BAD_DATA, "the certificate does not decode");

  ossl::X509Stack roots(sk_X509_new_null());
  ossl::X509Stack intermediates(sk_X509_new_null());
  ossl::Ptr<X509_STORE> trusted(X509_STORE_new());
  ossl::Ptr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (!roots || !intermediates || !trusted || !ctx) throw PlatformError(NTE_FAIL, "out of memory");
  collect(*openSystemStore("ROOT"), roots.get());
  collect(*openSystemStore("CA"), intermediates.get());
  // Certificates from `extra` can only help to complete the path; they are not trusted as roots.
  if (extra) collect(*extra, intermediates.get());
  for (int i = 0; i < sk_X509_num(roots.get()); ++i) {
    // The store takes its own reference, so `roots` keeps its certificates as well.
    X509_STORE_add_cert(trusted.get(), sk_X509_value(roots.get(), i));
  }

  CertificateChain chain;
  // Initialising resets the context, so the slot, the callback and the check time are set after
  // it.
  if (X509_STORE_CTX_init(ctx.get(), trusted.get(), leaf.get(), intermediates.get()) != 1 ||
      X509_STORE_CTX_set_ex_data(ctx.get(), statusIndex(), &chain.errorStatus) != 1) {
    throw PlatformError(NTE_FAIL, "cannot start chain verification");
  }
  X509_STORE_CTX_set_verify_cb(ctx.get(), collectStatus);
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), checkTime);
  // Only a negative result means that the run itself failed. Problems with certificates are in
  // errorStatus by now, as the callback let each of them pass.
  if (X509_verify_cert(ctx.get()) < 0) {
    throw PlatformError(NTE_FAIL, "chain verification failed to run");
  }
  // The context still owns this stack, so the certificates are encoded while it lives. A null
  // stack counts as -1 elements and skips the loop.
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(built); ++i) {
    chain.certificates.push_back(encode(sk_X509_value(built, i)));
  }
  // Callers find the end certificate first even when no chain was built.
  if (chain.certificates.empty())
    chain.certificates.emplace_back(endCertificate.begin(), endCertificate.end());
  return chain;
}

}  // namespace platform
