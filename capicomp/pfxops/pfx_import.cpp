#include "capicomp/pfxops/pfx_import.h"

#include "capicomp/keys/key_record.h"
#include "capicomp/pfxops/pfx_source.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "capicomp/stores/cert_info.h"
#include "platform/store/key_container.h"
#include "platform/store/registry.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

bool lacksKeyUsage(const platform::Certificate& certificate, std::int32_t keyUsage) {
  return keyUsage > 0 && (CertInfo(certificate.der).keyUsage() & keyUsage) != keyUsage;
}

// A replaced entry's container stays while a key record names it (a request not yet
// accepted, or one a page may accept again), and when the registry cannot be read.
bool namedByKeyRecord(const std::string& container) {
  try {
    return hasKeyRecord(*platform::openCurrentUserRegistry(), container);
  } catch (const platform::PlatformError&) {
    return true;
  }
}

// The key kept for a certificate that then could not be added goes again.
void forgetKeyOf(const platform::Certificate& certificate) {
  const auto& info = *certificate.keyProviderInfo;
  try {
    platform::deleteKeyContainer(info.providerName, info.providerType, info.container);
  } catch (const platform::PlatformError&) {
    // The store that refused the certificate may refuse this too; the key is then unnamed.
  }
}

// What `take` did with a certificate: took it, or recorded the store's failure to keep it.
enum class Taken { kYes, kStoreFailed };

// Walks the file's certificates whose key can be acquired and that have the key usage,
// recording 5204 or 5017 for the others; `take(certificate, first)` returns a Taken. Any
// certificate taken gives 0, none with no failure noted 5204. A certificate without a key
// after a store failure leaves that failure as the answer: a locked or full store is no
// missing key.
template <typename Take>
std::int32_t takeUsable(Component& component, PfxTempStore& pfx, std::int32_t keyUsage, Take take) {
  setResult(component, code::kCertificateNotFound);
  int taken = 0;
  bool storeFailed = false;
  for (const auto& entry : pfx.store()->certificates()) {
    const auto& certificate = entry.certificate;
    if (!hasAcquirableKey(certificate)) {
      if (taken == 0 && !storeFailed) setResult(component, code::kPrivateKeyNotFound);
      continue;
    }
    if (lacksKeyUsage(certificate, keyUsage)) {
      setResult(component, code::kInappropriateKeyUsage);
      continue;
    }
    if (take(certificate, taken == 0) == Taken::kStoreFailed) {
      storeFailed = true;
      continue;
    }
    ++taken;
    setResult(component, code::kSuccess);
  }
  if (taken > 0) return setResult(component, code::kSuccess);
  if (component.errorCode == code::kSuccess) return setResult(component, code::kPrivateKeyNotFound);
  return component.errorCode;
}

}  // namespace

std::int32_t ImportPfxToIE(Component& component, std::string_view strPfxPath,
                           std::string_view strPfxName, std::string_view strPasswd,
                           std::int32_t dwFlags, std::int32_t dwKeyUsage) {
  dialogs::PfxFileValues values{std::string(strPfxPath), std::string(strPfxName),
                                std::string(strPasswd)};
  enterOperation(component);
  if (!requireUnprotected(component)) return component.errorCode;
  // Held from the start to the end: the key containers of the file live in the same database,
  // which then stays open rather than being closed and synced after each of their steps.
  std::unique_ptr<platform::CertificateStore> personal;
  std::uint32_t personalError = 0;
  try {
    personal = platform::openSystemStore("MY");
  } catch (const platform::PlatformError& error) {
    personalError = error.status();
  }
  PfxTempStore pfx;
  if (openPfxSource(component, values, dwFlags, pfx) != code::kSuccess) return component.errorCode;
  if (!personal) return setResult(component, code::kOpenPersonalStoreFailed, personalError);

  return takeUsable(
      component, pfx, dwKeyUsage, [&](const platform::Certificate& certificate, bool first) {
        try {
          pfx.keepKeyOf(certificate);
        } catch (const platform::PlatformError& error) {
          if (first) setStoreFailure(component, code::kCertificateNotFound, error.status());
          return Taken::kStoreFailed;
        }
        try {
          personal->addWithKey(certificate,
                               platform::AddDisposition::ReplaceExistingInheritProperties,
                               namedByKeyRecord);
        } catch (const platform::PlatformError& error) {
          if (first) setStoreFailure(component, code::kCertificateNotFound, error.status());
          forgetKeyOf(certificate);
          return Taken::kStoreFailed;
        }
        // One PFX may hold several certificates with keys; the signer buffer takes one
        // certificate, the first.
        if (first) component.signerCertBytes.assign(certificate.der);
        component.importedPfxFilePath = values.directory;
        component.importedPfxFileName = values.fileName;
        return Taken::kYes;
      });
}

std::int32_t QueryPfxInfo(Component& component, std::string_view strPfxPath,
                          std::string_view strPfxName, std::string_view strPasswd,
                          std::int32_t dwFlags, std::int32_t dwKeyUsage) {
  dialogs::PfxFileValues values{std::string(strPfxPath), std::string(strPfxName),
                                std::string(strPasswd)};
  PfxTempStore pfx;
  if (openPfxSource(component, values, dwFlags, pfx) != code::kSuccess) return component.errorCode;
  return takeUsable(component, pfx, dwKeyUsage,
                    [&](const platform::Certificate& certificate, bool first) {
                      component.signerCertFilePath = values.directory;
                      component.signerCertFileName = values.fileName;
                      if (first) component.signerCertBytes.assign(certificate.der);
                      return Taken::kYes;
                    });
}

std::string GetImportedPfxFilePath(Component& component) { return component.importedPfxFilePath; }
std::string GetImportedPfxFileName(Component& component) { return component.importedPfxFileName; }

}  // namespace capicomp
