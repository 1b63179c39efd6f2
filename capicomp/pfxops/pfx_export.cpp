#include "capicomp/pfxops/pfx_export.h"

#include <ctime>
#include <optional>
#include <vector>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/protected_key_dialog.h"
#include "capicomp/pfx/path_rules.h"
#include "capicomp/pfx/pkcs12_writer.h"
#include "capicomp/pfxops/default_file_name.h"
#include "capicomp/pfxops/password_range.h"
#include "capicomp/pfxops/pfx_file_writer.h"
#include "capicomp/pfxops/pfx_source.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "capicomp/stores/cert_info.h"
#include "capicomp/stores/personal_store.h"
#include "capicomp/stores/store_search.h"
#include "platform/store/certificate_chain.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

// The certificate to export: the search's single match, or the one chosen in dialog 204.
std::optional<platform::StoredCertificate> chooseCertificate(Component& component,
                                                             platform::CertificateStore& personal,
                                                             const SearchOptions& options) {
  auto found = searchStore(&personal, options);
  if (found.kept.empty()) {
    setResult(component, found.code == code::kSuccess ? code::kCertificateNotFound : found.code,
              found.capiError);
    return std::nullopt;
  }
  if (found.kept.size() == 1) return std::move(found.kept.front());
  const auto choice =
      dialogs::chooseStoredCertificate(component.profile.dialogLanguage, found.kept);
  if (choice.answer != dialogs::Answer::ok) {
    setResult(component, dialogs::resultOf(choice.answer));
    return std::nullopt;
  }
  return std::move(found.kept.at(choice.index));
}

// The certificates of the file: the chosen one with its key, then, when asked and when its
// chain is sound, the authorities up to the root. A chain that cannot be built or is not
// trusted leaves the certificate alone, without an error.
void addChain(std::vector<platform::Certificate>& exported, platform::CertificateStore& personal) {
  platform::CertificateChain chain;
  try {
    chain = platform::buildCertificateChain(exported.front().der, &personal, std::time(nullptr));
  } catch (const platform::PlatformError&) {
    return;
  }
  if (chain.errorStatus != platform::CERT_TRUST_NO_ERROR) return;
  // The chain starts with the end certificate, which is in the file already.
  for (std::size_t i = 1; i < chain.certificates.size(); ++i) {
    exported.push_back({chain.certificates[i], std::nullopt, std::nullopt});
  }
}

// Each user-protected key among the exported certificates' is confirmed first; 0, or the
// result of the first confirmation not given.
std::int32_t confirmProtectedExport(const Component& component,
                                    std::span<const platform::Certificate> exported) {
  for (const auto& certificate : exported) {
    if (!certificate.keyProviderInfo) continue;
    std::optional<platform::AcquiredKey> key;
    try {
      key = platform::acquireCertificatePrivateKey(certificate);
    } catch (const platform::PlatformError&) {
      continue;  // the writer reports a key it cannot reach
    }
    const auto answer = dialogs::confirmProtectedKeyUse(
        *key->container, key->keySpec, dialogs::KeyUse::exportKey, CertInfo(certificate.der),
        component.profile.dialogLanguage);
    if (answer != dialogs::Answer::ok) return dialogs::resultOf(answer);
  }
  return code::kSuccess;
}

std::int32_t exportResult(std::uint32_t status) {
  return status == platform::ERROR_CANCELLED ? code::kUserCancelled
                                             : code::kPrivateKeyNotExportable;
}

}  // namespace

std::int32_t ExportPfxFromIE(Component& component, std::string_view strSubject,
                             std::string_view strPfxPath, std::string_view strPassword,
                             std::int32_t dwFlags, std::int32_t dwKeyUsage) {
  enterOperation(component);
  if (!requireUnprotected(component)) return component.errorCode;
  component.exportedPfxFilePath.clear();
  component.exportedPfxFileName.clear();
  const auto personal = openPersonalStore(component);
  if (!personal) return component.errorCode;

  const auto chosen =
      chooseCertificate(component, *personal, {strSubject, dwFlags, dwKeyUsage, std::nullopt});
  if (!chosen) return component.errorCode;
  dialogs::PfxFileValues values{
      std::string(strPfxPath),
      exportFileName(component, CertInfo(chosen->certificate.der).subjectCN()),
      std::string(strPassword)};

  // The entry of "MY" with this encoding whose key can be reached is the one exported.
  std::vector<platform::Certificate> exported;
  std::optional<std::int64_t> exportedId;
  for (auto& entry : personal->certificates()) {
    if (entry.certificate.der != chosen->certificate.der || !hasAcquirableKey(entry.certificate)) {
      continue;
    }
    exported.push_back(std::move(entry.certificate));
    exportedId = entry.id;
    break;
  }
  if (!exportedId) return setResult(component, code::kCertificateNotFound);
  if ((dwFlags & kExportWithChain) != 0) addChain(exported, *personal);

  if (values.directory.empty() || values.password.empty()) {
    const auto answer = dialogs::askPfxExportTarget(component.profile.dialogLanguage, values,
                                                    pfxPasswordRange(component));
    if (answer != dialogs::Answer::ok) return setResult(component, dialogs::resultOf(answer));
  }

  const std::int32_t consent = confirmProtectedExport(component, exported);
  if (consent != code::kSuccess) return setResult(component, consent);
  std::vector<std::uint8_t> pfx;
  try {
    pfx = writePkcs12(exported, values.password, {.reportNoPrivateKey = exported.size() == 1});
  } catch (const platform::PlatformError& error) {
    return setResult(component, exportResult(error.status()), error.status());
  }
  if (!ensureExportDirectory(values.directory)) {
    return setResult(component, code::kCannotCreateDirectory);
  }
  if (!writePfxFile(joinPathByLength(values.directory, values.fileName), pfx)) {
    return setResult(component, code::kCannotWritePfx);
  }
  component.exportedPfxFilePath = values.directory;
  component.exportedPfxFileName = values.fileName;
  if ((dwFlags & kExportThenDelete) != 0) {
    try {
      personal->remove(*exportedId);
    } catch (const platform::PlatformError& error) {
      // The file is written, but the certificate is still in the store.
      return setStoreFailure(component, code::kPersonalStoreAccessDenied, error.status());
    }
  }
  return setResult(component, code::kSuccess);
}

std::string GetExportedPfxFilePath(Component& component) { return component.exportedPfxFilePath; }
std::string GetExportedPfxFileName(Component& component) { return component.exportedPfxFileName; }

}  // namespace capicomp
