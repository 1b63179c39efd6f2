/*
 * Exports one private key with its certificate as an encrypted text, starting from a PFX file or
 * from the personal store. Each entry point settles its input, by dialog where something is
 * missing, acquires a certificate's key and hands both to `exportRecord`, which asks for consent,
 * exports the key blob, builds the record and encrypts it. Results travel through the component's
 * result code, while the returned text stays empty on failure.
 */
#include "capicomp/mobile/mobile_export.h"

#include <optional>
#include <vector>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/protected_key_dialog.h"
#include "capicomp/mobile/mobile_key_record.h"
#include "capicomp/pfx/path_rules.h"
#include "capicomp/pfx/pfx_temp_store.h"
#include "capicomp/pfxops/password_range.h"
#include "capicomp/signer/signer_reset.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "capicomp/state/wiped_text.h"
#include "capicomp/stores/cert_info.h"
#include "capicomp/stores/personal_store.h"
#include "capicomp/stores/store_search.h"
#include "platform/store/key_container.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

// Selection mode that always lets the user choose.
constexpr std::int32_t kAlwaysChoose = 1;

void clearExported(Component& component) {
  component.exportedPfxFilePath.clear();
  component.exportedPfxFileName.clear();
}

// The record of an acquired key and its certificate under `password`: 0 with `out` set, or
// the failure's code (5204 the container has no key of that key spec, 5205 not exportable,
// 5035, 5063), recorded.
std::int32_t exportRecord(Component& component, const platform::AcquiredKey& key,
                          const CertInfo& certificate, std::string_view password,
                          std::string& out) {
  std::vector<std::uint8_t> blob;
  try {
    // Checked before the consent dialog, so the user is not asked about a key that the container
    // does not hold.
    if (!key.container->keyInfo(key.keySpec)) {
      return setResult(component, code::kPrivateKeyNotFound, platform::NTE_NO_KEY);
    }
    const auto consent =
        dialogs::confirmProtectedKeyUse(*key.container, key.keySpec, dialogs::KeyUse::exportKey,
                                        certificate, component.profile.dialogLanguage);
    if (consent != dialogs::Answer::ok) return setResult(component, dialogs::resultOf(consent));
    blob = key.container->exportPrivateKeyBlob(key.keySpec);
  } catch (const platform::PlatformError& error) {
    // A PlatformError from any call in the block, the key query included, ends up as this code,
    // with the thrown status kept beside it.
    return setResult(component, code::kPrivateKeyNotExportable, error.status());
  }
  const ByteBuffer owned(blob);
  // A vector frees its memory without clearing it, so the plain key is wiped here as soon as
  // `owned` holds the bytes.
  OPENSSL_cleanse(blob.data(), blob.size());
  const auto record = buildMobileKeyRecord(owned.bytes(), certificate);
  if (!record) return setResult(component, code::kEncryptFailed, platform::NTE_BAD_KEY);
  auto encrypted = encryptMobileKeyRecord(*record, password);
  if (encrypted.code != code::kSuccess) return setResult(component, encrypted.code);
  out = std::move(encrypted.base64);
  return setResult(component, code::kSuccess);
}

}  // namespace

std::string ExportMobileFromPfx(Component& component, std::string_view strPfxPath,
                                std::string_view strPfxName, std::string_view strPasswd,
                                std::int32_t dwFlags, std::int32_t dwKeyUsage) {
  enterOperation(component);
  if (!requireUnprotected(component)) return {};
  clearExported(component);
  dialogs::PfxFileValues values{std::string(strPfxPath), std::string(strPfxName),
                                std::string(strPasswd)};
  // The signer's directory, name and password replace the arguments together, so the file of one
  // is not tried with the password of the other. When the signer did not come from a PFX file, the
  // flag has no effect and the arguments stand.
  if ((dwFlags & kUseSignerPfx) && component.signerMedia == kMediaPfxFile) {
    values = {component.signerCertFilePath, component.signerCertFileName,
              component.signerCertPasswd};
  }
  // One missing value is enough to bring up the dialog. It works on `values`, which the rest of
  // the function reads in place of the arguments.
  if (values.directory.empty() || values.fileName.empty() || values.password.empty()) {
    const auto answer = dialogs::askMobilePfxFile(component.profile.dialogLanguage, values,
                                                  pfxPasswordRange(component));
    if (answer != dialogs::Answer::ok) {
      setResult(component, dialogs::resultOf(answer));
      return {};
    }
  }

  const std::string fullPath = joinPathByLength(values.directory, values.fileName);
  if (!regularFileExists(fullPath)) {
    setResult(component, code::kFileNotFound);
    return {};
  }
  PfxTempStore pfx;
  // The keys are imported as exportable; without this flag the later export of the private key
  // blob would be refused.
  const std::int32_t opened = pfx.open(fullPath, values.password, platform::CRYPT_EXPORTABLE);
  if (opened != code::kSuccess) {
    setResult(component, opened, pfx.lastError());
    return {};
  }
  // This result stands when the loop finds no certificate with a reachable key, because skipping
  // such an entry does not touch the code.
  setResult(component, code::kCertificateNotFound);
  std::string record;
  for (const auto& entry : pfx.store()->certificates()) {
    std::optional<platform::AcquiredKey> key;
    try {
      key = platform::acquireCertificatePrivateKey(entry.certificate);
    } catch (const platform::PlatformError&) {
      continue;  // a certificate without its key
    }
    const CertInfo certificate(entry.certificate.der);
    // All the wanted bits must be present: for 0xC0 wanted and a usage of 0x80 the mask gives
    // 0x80, so the certificate is skipped. A `dwKeyUsage` of 0 or less turns the test off.
    if (dwKeyUsage > 0 && (certificate.keyUsage() & dwKeyUsage) != dwKeyUsage) {
      setResult(component, code::kInappropriateKeyUsage);
      continue;
    }
    const std::int32_t result = exportRecord(component, *key, certificate, values.password, record);
    // A key that cannot be reached or exported lets a later certificate try.
    if (result != code::kPrivateKeyNotFound && result != code::kPrivateKeyNotExportable) break;
  }
  // The code is the last one the loop recorded. If the first certificate's key is not exportable
  // and the second lacks a usage bit, the caller sees the usage code.
  if (component.errorCode != code::kSuccess) return {};
  component.exportedPfxFilePath = values.directory;
  component.exportedPfxFileName = values.fileName;
  return record;
}

std::string ExportMobileFromIE(Component& component, std::string_view strSubject,
                               std::string_view strPasswd, std::int32_t dwFlags,
                               std::int32_t dwKeyUsage) {
  enterOperation(component);
  if (!requireUnprotected(component)) return {};
  clearExported(component);
  const auto personal = openPersonalStore(component);
  if (!personal) return {};
  const StoreSearchResult found = searchStore(personal.get(), {.certFilter = strSubject,
                                                               .flags = dwFlags,
                                                               .keyUsage = dwKeyUsage,
                                                               .checkTime = std::nullopt});
  if (found.kept.empty()) {
    // An empty search that reports success is turned into "not found", so an empty text does not
    // go out with code 0.
    setResult(component, found.code != code::kSuccess ? found.code : code::kCertificateNotFound,
              found.capiError);
    return {};
  }
  std::size_t chosen = 0;
  const std::int32_t mode = dwFlags & kSelectionModeMask;
  // Mode 1 asks even for a single match, and `kSelectPreferredOnly` takes the first entry without
  // asking. Other modes ask only when there is a choice: two matches bring up the dialog, one does
  // not.
  if (mode == kAlwaysChoose || (mode != kSelectPreferredOnly && found.kept.size() > 1)) {
    const auto choice =
        dialogs::chooseStoredCertificate(component.profile.dialogLanguage, found.kept);
    if (choice.answer != dialogs::Answer::ok) {
      setResult(component, dialogs::resultOf(choice.answer));
      return {};
    }
    chosen = choice.index < found.kept.size() ? choice.index : 0;
  }
  WipedText password{std::string(strPasswd)};
  if (password.text.empty()) {
    const auto answer = dialogs::askPfxPassword(component.profile.dialogLanguage, password.text);
    if (answer != dialogs::Answer::ok) {
      setResult(component, dialogs::resultOf(answer));
      return {};
    }
  }
  const auto& entry = found.kept[chosen];
  std::optional<platform::AcquiredKey> key;
  try {
    key = platform::acquireCertificatePrivateKey(entry.certificate);
  } catch (const platform::PlatformError& error) {
    // An unreachable key ends the export here, unlike in the PFX loop: one certificate has been
    // settled on, so no other is tried.
    setResult(component, code::kPrivateKeyNotFound, error.status());
    return {};
  }
  std::string record;
  // The result needs no check, since `record` is set only on success and is otherwise returned
  // empty.
  exportRecord(component, *key, CertInfo(entry.certificate.der), password.text, record);
  return record;
}

}  // namespace capicomp
