/*
 * Keeps up to 16 decoded certificates in a queue, found again by comparing their DER bytes, so a
 * repeated request takes a new reference instead of decoding.
 */
#include "pkcs11comp/token/decoded_certificates.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace pkcs11comp::token {
namespace {

// A card holds a handful of certificates; a session rarely sees more than one card.
constexpr std::size_t kKept = 16;

struct Decoded {
  std::vector<unsigned char> der;
  ossl::Ptr<X509> cert;
};

// Takes the reference that the returned pointer will release, so the kept entry and each caller
// own the certificate separately.
ossl::Ptr<X509> shared(X509* cert) {
  X509_up_ref(cert);
  return ossl::Ptr<X509>(cert);
}

}  // namespace

ossl::Ptr<X509> decodedCertificate(std::span<const unsigned char> der) {
  static std::deque<Decoded> kept;
  const auto known = std::find_if(kept.begin(), kept.end(), [&](const Decoded& entry) {
    return std::equal(entry.der.begin(), entry.der.end(), der.begin(), der.end());
  });
  if (known != kept.end()) return shared(known->cert.get());
  const unsigned char* cursor = der.data();
  ossl::Ptr<X509> cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!cert) return nullptr;
  // The entry decoded longest ago goes, even if recently asked for.
  if (kept.size() == kKept) kept.pop_front();
  kept.push_back({std::vector<unsigned char>(der.begin(), der.end()), shared(cert.get())});
  return cert;
}

}  // namespace pkcs11comp::token
