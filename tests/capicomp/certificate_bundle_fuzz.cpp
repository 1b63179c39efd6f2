// Hostile input for certificate installation: bytes and Base64 text as what a certification
// authority returns, read as far as installing would read them without touching a store.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "capicomp/install/authority_install.h"
#include "capicomp/install/certificate_bundle.h"
#include "capicomp/state/base64.h"
#include "platform/store/key_blob.h"
#include "platform/store/status.h"

namespace {

void readAsInstalling(std::span<const std::uint8_t> bytes) {
  const auto bundle = capicomp::readCertificateBundle(bytes);
  for (const auto& der : bundle.certificates) {
    const capicomp::CertInfo certificate(der);
    if (!certificate.decoded()) continue;
    if (capicomp::authorityKind(certificate) != capicomp::AuthorityKind::kNone) continue;
    const EVP_PKEY* key = X509_get0_pubkey(certificate.certificate());
    try {
      if (key) platform::publicKeyBlob(*key, platform::CALG_RSA_KEYX);
    } catch (const platform::PlatformError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  readAsInstalling(bytes);
  if (const auto decoded =
          capicomp::base64Decode(std::string_view(reinterpret_cast<const char*>(data), size))) {
    readAsInstalling(*decoded);
  }
  return 0;
}
