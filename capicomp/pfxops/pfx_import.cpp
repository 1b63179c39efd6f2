#include "capicomp/pfxops/pfx_import.h"

#include "capicomp/pfxops/pfx_source.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "capicomp/stores/cert_info.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

bool lacksKeyUsage(const platform::Certificate& certificate, std::int32_t keyUsage) {
  return keyUsage > 0 && (CertInfo(certificate.der).keyUsage() & keyUsage) != keyUsage;
}

// The result after the walk: any certificate taken gives 0, none with no failure noted 5204.
std::int32_t finish(Component& component, int taken) {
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
  const PasswordWipe wipe(values.password);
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

  setResult(component, code::kCertificateNotFound);
  int added = 0;
  for (const auto& entry : pfx.store()->certificates()) {
    const auto& certificate = entry.certificate;
    if (!hasAcquirableKey(certificate)) {
      if (added == 0) setResult(component, code::kPrivateKeyNotFound);
      continue;
    }
    if (lacksKeyUsage(certificate, dwKeyUsage)) {
      setResult(component, code::kInappropriateKeyUsage);
      continue;
    }
    try {
      personal->add(certificate, platform::AddDisposition::ReplaceExistingInheritProperties);
    } catch (const platform::PlatformError& error) {
      if (added == 0) setResult(component, code::kCertificateNotFound, error.status());
      continue;
    }
    // One PFX may hold several certificates with keys; the signer buffer takes one
    // certificate, the first.
    if (added == 0) component.signerCertBytes.assign(certificate.der);
    component.importedPfxFilePath = values.directory;
    component.importedPfxFileName = values.fileName;
    ++added;
    pfx.keepKeys = false;
    setResult(component, code::kSuccess);
  }
  return finish(component, added);
}

std::int32_t QueryPfxInfo(Component& component, std::string_view strPfxPath,
                          std::string_view strPfxName, std::string_view strPasswd,
                          std::int32_t dwFlags, std::int32_t dwKeyUsage) {
  dialogs::PfxFileValues values{std::string(strPfxPath), std::string(strPfxName),
                                std::string(strPasswd)};
  const PasswordWipe wipe(values.password);
  PfxTempStore pfx;
  if (openPfxSource(component, values, dwFlags, pfx) != code::kSuccess) return component.errorCode;

  setResult(component, code::kCertificateNotFound);
  int found = 0;
  for (const auto& entry : pfx.store()->certificates()) {
    const auto& certificate = entry.certificate;
    if (!hasAcquirableKey(certificate)) {
      if (found == 0) setResult(component, code::kPrivateKeyNotFound);
      continue;
    }
    if (lacksKeyUsage(certificate, dwKeyUsage)) {
      setResult(component, code::kInappropriateKeyUsage);
      continue;
    }
    component.signerCertFilePath = values.directory;
    component.signerCertFileName = values.fileName;
    if (found == 0) component.signerCertBytes.assign(certificate.der);
    ++found;
    setResult(component, code::kSuccess);
  }
  return finish(component, found);
}

std::string GetImportedPfxFilePath(Component& component) { return component.importedPfxFilePath; }
std::string GetImportedPfxFileName(Component& component) { return component.importedPfxFileName; }

}  // namespace capicomp
