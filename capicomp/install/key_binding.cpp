#include "capicomp/install/key_binding.h"

#include "capicomp/keys/key_record.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "platform/store/certificate_store.h"
#include "platform/store/key_blob.h"
#include "platform/store/key_container.h"
#include "platform/store/registry.h"
#include "platform/store/status.h"

namespace capicomp {

std::int32_t bindCertificateToKey(KeyRequest& request, platform::Registry& registry,
                                  const CertInfo& certificate) {
  std::vector<std::uint8_t> publicKeyBlob;
  const EVP_PKEY* publicKey = X509_get0_pubkey(certificate.certificate());
  if (!publicKey) return setResult(request, code::kInvalidCertificateFormat, platform::NTE_BAD_KEY);
  try {
    publicKeyBlob = platform::publicKeyBlob(*publicKey, platform::CALG_RSA_KEYX);
  } catch (const platform::PlatformError& e) {
    return setResult(request, code::kInvalidCertificateFormat, e.status());
  }

  std::optional<FoundKeyRecord> record;
  try {
    record = findKeyRecord(registry, request.keyInfoRegistryPath, publicKeyBlob);
  } catch (const platform::PlatformError& e) {
    return setResult(request, code::kPermissionDenied, e.status());
  }
  if (!record) return setResult(request, code::kCertificateNotFound, platform::CRYPT_E_NOT_FOUND);

  const auto der = certificate.der().bytes();
  platform::Certificate bound{{der.begin(), der.end()},
                              platform::KeyProviderInfo{record->containerName, record->providerName,
                                                        record->providerType, 0, record->keySpec},
                              std::nullopt};
  std::unique_ptr<platform::KeyContainer> container;
  try {
    container = platform::openKeyContainer(record->providerName, record->providerType,
                                           record->containerName);
  } catch (const platform::PlatformError& e) {
    return setResult(request, code::kAcquireProviderFailed, e.status());
  }

  // A provider of another maker keeps the certificate with its key, as a card does.
  if (record->providerName.find("Microsoft") == std::string::npos) {
    try {
      if (!container->keyInfo(record->keySpec)) {
        return setResult(request, code::kPersonalStoreAccessDenied, platform::NTE_NO_KEY);
      }
    } catch (const platform::PlatformError& e) {
      return setResult(request, code::kPersonalStoreAccessDenied, e.status());
    }
    try {
      container->setCertificate(record->keySpec, der);
    } catch (const platform::PlatformError& e) {
      return setStoreFailure(request, code::kProviderAccessDenied, e.status());
    }
  }

  std::unique_ptr<platform::CertificateStore> personal;
  try {
    personal = platform::openSystemStore("MY");
  } catch (const platform::PlatformError& e) {
    return setResult(request, code::kOpenPersonalStoreFailed, e.status());
  }
  platform::AddedWithKey added;
  try {
    added = personal->addWithKey(
        bound, platform::AddDisposition::ReplaceExisting,
        [&registry](const std::string& container) { return hasKeyRecord(registry, container); });
  } catch (const platform::PlatformError& e) {
    return setStoreFailure(request, code::kPersonalStoreAccessDenied, e.status());
  }
  try {
    personal->setFriendlyName(added.stored.id, certificate.subjectCN());
  } catch (const platform::PlatformError&) {
    // The certificate is installed and usable without its display name.
  }
  return setResult(request, code::kSuccess, 0);
}

}  // namespace capicomp
