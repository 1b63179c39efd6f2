/*
 * Selections clear the old signer and check consent, then try the personal store and after it the
 * PFX file, and clear the signer again on failure. The public functions differ mainly in how they
 * fill a Selection, which carries the search options, allowed places and dialog choices into
 * select(). Results travel in the component: the routes record errorCode, and capiErrorCode tells
 * the PFX step that the store step was refused access. SelectSignerEx2 can also take a remembered
 * signer first, and publishes a newly chosen one.
 */
#include "capicomp/signer/signer_selection.h"

#include <optional>
#include <vector>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/pfx/path_rules.h"
#include "capicomp/pfx/pfx_temp_store.h"
#include "capicomp/signer/remembered_signer.h"
#include "capicomp/signer/signer_reset.h"
#include "capicomp/signer/verify_time.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "capicomp/stores/personal_store.h"
#include "capicomp/stores/store_search.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

constexpr std::uint32_t kExportable = 0x1;
constexpr std::int32_t kQrbFlags = kSelectPreferredOnly | kEachConditionFilter;
constexpr std::int32_t kAlwaysShowList = 1;

// What a selection searches with, and how it may ask for a PFX file.
struct Selection {
  SearchOptions search;
  std::int32_t mediaRule = kMediaPersonalStore | kMediaPfxFile;
  // When false, the first match is taken however many there are.
  bool listDialog = true;  // dialog 204 for several store matches (or always, in mode 1)
  // The PFX file the caller named, and whether it is taken without dialog 202.
  dialogs::PfxFileValues pfx;
  bool pfxWithoutDialog = false;
};

// Sets the thumbprint and the certificate bytes together, so that the two fields describe the same
// certificate.
void takeCertificate(Component& component, const ByteBuffer& der) {
  component.signerCertHash = CertInfo(der.bytes()).thumbprint();
  component.signerCertBytes = der;
}

// Start of every selection: no signer, no error, and the host's consent.
bool startSelection(Component& component) {
  // The reset comes before the consent check, so a refused call also loses the signer chosen
  // earlier.
  resetSigner(component);
  enterOperation(component);
  return requireUnprotected(component);
}

// The personal store: true when a certificate was chosen; otherwise the result so far is in
// `errorCode` (and a store's status in `capiErrorCode`), or `final` is set when the
// selection ends here whatever the media rule says.
bool storeRoute(Component& component, const Selection& selection, bool& final) {
  const auto store = openPersonalStore(component);
  if (!store) return false;
  const StoreSearchResult found = searchStore(store.get(), selection.search);
  if (found.code != code::kSuccess || found.kept.empty()) {
    // Copied only when nonzero, so a search that merely matched nothing does not overwrite a
    // status already recorded.
    if (found.capiError) component.capiErrorCode = found.capiError;
    setResult(component, found.code != code::kSuccess ? found.code : code::kCertificateNotFound);
    return false;
  }
  // Set before the person has chosen; if the dialog is cancelled, either the PFX route replaces it
  // or select() resets it.
  component.signerMedia = kMediaPersonalStore;
  const std::int32_t mode = selection.search.flags & kSelectionModeMask;
  std::size_t chosen = 0;
  // With one match the dialog appears only in mode 1; with two or more it appears in the other
  // modes as well, except preferred-only. When nobody is asked, `chosen` stays 0 and the first
  // match is used.
  const bool ask = selection.listDialog && mode != kSelectPreferredOnly &&
                   (mode == kAlwaysShowList || found.kept.size() > 1);
  if (ask) {
    const auto choice =
        dialogs::chooseStoredCertificate(component.profile.dialogLanguage, found.kept);
    if (choice.answer != dialogs::Answer::ok) {
      setResult(component, dialogs::resultOf(choice.answer));
      // Cancel leaves `final` false, so the PFX file may still be offered. A dialog that cannot be
      // shown ends the selection, since the next step may need one too.
      final = choice.answer == dialogs::Answer::unavailable;
      return false;
    }
    // An index beyond the list falls back to the first match instead of reading past the end: with
    // 3 matches, index 3 becomes 0.
    chosen = choice.index < found.kept.size() ? choice.index : 0;
  }
  takeCertificate(component, ByteBuffer(found.kept[chosen].certificate.der));
  return true;
}

// The PFX file: named by the caller or asked for in dialog 202, opened, and searched.
std::int32_t pfxRoute(Component& component, const Selection& selection) {
  // A working copy, because the dialog fills in the values while the Selection stays constant.
  dialogs::PfxFileValues pfx = selection.pfx;
  if (!selection.pfxWithoutDialog) {
    const auto answer = dialogs::askPfxFile(component.profile.dialogLanguage, pfx,
                                            {component.passwdMinLength, component.passwdMaxLength});
    if (answer != dialogs::Answer::ok) return setResult(component, dialogs::resultOf(answer));
  }
  const std::string path = joinPathBySeparator(pfx.directory, pfx.fileName);
  PfxTempStore store;
  const std::int32_t opened = store.open(path, pfx.password, kExportable);
  if (opened != code::kSuccess) {
    component.capiErrorCode = store.lastError();
    // Refused access gets its own code in place of the one from open(), the same code afterStore()
    // gives for a refused store.
    return setResult(component,
                     store.lastError() == platform::NTE_PERM ? code::kPermissionDenied : opened);
  }
  const StoreSearchResult found = searchPfxStore(store, selection.search);
  if (found.code != code::kSuccess || found.kept.empty()) {
    return setResult(component,
                     found.code != code::kSuccess ? found.code : code::kCertificateNotFound);
  }
  // The signer fields are filled only now, after the file has opened and a certificate has
  // matched. There is no list dialog on this route: the first match is taken.
  component.signerMedia = kMediaPfxFile;
  component.signerCertFilePath = pfx.directory;
  component.signerCertFileName = pfx.fileName;
  component.signerCertPasswd = pfx.password;
  takeCertificate(component, ByteBuffer(found.kept.front().certificate.der));
  return setResult(component, code::kSuccess);
}

// The PFX route check and the PFX route after the store has chosen nothing.
std::int32_t afterStore(Component& component, const Selection& selection) {
  // Tested before the media rule, so a refused store ends the selection even when a PFX file is
  // allowed.
  if (component.capiErrorCode == platform::NTE_PERM) {
    return setResult(component, code::kPermissionDenied);
  }
  // With no PFX file allowed, the code that storeRoute recorded stands, for example that of a
  // cancelled dialog.
  if (!(selection.mediaRule & kMediaPfxFile)) return component.errorCode;
  return pfxRoute(component, selection);
}

std::int32_t select(Component& component, Selection& selection,
                    void (*beforePfx)(Selection&) = nullptr) {
  std::int32_t result = code::kSuccess;
  bool chosen = false, final = false;
  if (selection.mediaRule & kMediaPersonalStore) chosen = storeRoute(component, selection, final);
  if (chosen) {
    result = setResult(component, code::kSuccess);
  } else if (final) {
    result = component.errorCode;
  } else {
    // Runs after the store has had its turn, so a changed media rule affects only what follows.
    if (beforePfx) beforePfx(selection);
    result = afterStore(component, selection);
  }
  // resetSigner leaves errorCode and capiErrorCode alone, so the reason for the failure survives
  // the cleanup.
  if (result != code::kSuccess) resetSigner(component);
  return result;
}

// A PFX file named by both texts and present makes the PFX file the only other place to look.
void preferNamedPfx(Selection& selection) {
  const auto& pfx = selection.pfx;
  if (pfx.directory.empty() || pfx.fileName.empty()) return;
  if (regularFileExists(joinPathBySeparator(pfx.directory, pfx.fileName))) {
    // This can also widen the choice: a rule of 1, store only, becomes 2, so the named file is
    // searched after the store found nothing.
    selection.mediaRule = kMediaPfxFile;
  }
}

// Reads flags, key usage and the check time; false after recording 5005 for a bad time.
bool prepare(Component& component, Selection& selection, std::string_view certFilter,
             std::string_view strVerifyTime, std::int32_t dwFlags, std::int32_t dwKeyUsage) {
  const VerifyTime time = parseVerifyTime(strVerifyTime);
  if (!time.valid) {
    setResult(component, code::kWrongParameters);
    return false;
  }
  selection.search.certFilter = certFilter;
  // The validity check is switched on by the presence of a check time, in addition to whatever the
  // caller's flags ask for.
  selection.search.flags = dwFlags | (time.checkTime ? kCheckValidity : 0);
  selection.search.keyUsage = dwKeyUsage;
  selection.search.checkTime = time.checkTime;
  selection.mediaRule = mediaRuleOf(dwFlags);
  return true;
}

}  // namespace

std::int32_t SelectSigner(Component& component, std::string_view certFilter, std::int32_t dwFlags,
                          std::int32_t dwKeyUsage) {
  if (!startSelection(component)) return component.errorCode;
  Selection selection;
  prepare(component, selection, certFilter, {}, dwFlags, dwKeyUsage);
  return select(component, selection);
}

std::int32_t SelectSignerEx(Component& component, std::string_view certFilter,
                            std::string_view strPfxPath, std::string_view strPfxName,
                            std::string_view strPasswd, std::string_view strVerifyTime,
                            std::int32_t dwFlags, std::int32_t dwKeyUsage) {
  if (!startSelection(component)) return component.errorCode;
  Selection selection;
  if (!prepare(component, selection, certFilter, strVerifyTime, dwFlags, dwKeyUsage)) {
    return component.errorCode;
  }
  selection.pfx = {std::string(strPfxPath), std::string(strPfxName), std::string(strPasswd)};
  const bool named = !strPfxPath.empty() && !strPfxName.empty() &&
                     regularFileExists(joinPathBySeparator(strPfxPath, strPfxName));
  // All four conditions are needed to skip the dialog: both names, an existing file and a
  // password. If one is missing, dialog 202 starts from the values given here.
  selection.pfxWithoutDialog = named && !strPasswd.empty();
  return select(component, selection, preferNamedPfx);
}

std::int32_t SelectSignerEx2(Component& component, std::string_view certFilter,
                             std::string_view strPfxPath, std::string_view strPfxName,
                             std::int32_t dwUseRemembered, std::string_view strVerifyTime,
                             std::int32_t dwFlags, std::int32_t dwKeyUsage) {
  if (!startSelection(component)) return component.errorCode;
  sharedSettingsOf(component);
  Selection selection;
  if (!prepare(component, selection, certFilter, strVerifyTime, dwFlags, dwKeyUsage)) {
    return component.errorCode;
  }
  // Comes after prepare(), so a bad time fails even when a signer is remembered. A remembered
  // signer is matched by its thumbprint alone; the filter, key usage and check time play no part.
  if (dwUseRemembered > 0 && takeRememberedSigner(component)) return code::kSuccess;
  // The password stays empty and pfxWithoutDialog keeps its default of false, so the PFX route
  // goes through the dialog.
  selection.pfx = {std::string(strPfxPath), std::string(strPfxName), {}};
  const std::int32_t result = select(component, selection, preferNamedPfx);
  // Published only on success: after a failure the fields have been reset, and writing them would
  // replace the remembered signer with none.
  if (result == code::kSuccess) rememberSigner(component);
  return result;
}

std::int32_t SelectSignerQRB(Component& component, std::string_view certFilter,
                             std::int32_t dwMediaRule) {
  if (!startSelection(component)) return component.errorCode;
  Selection selection;
  selection.search.certFilter = certFilter;
  selection.search.flags = kQrbFlags;
  // Unknown bits are dropped, so 6 becomes 2 and 4 becomes 0. Unlike in mediaRuleOf, 0 does not
  // mean both places.
  selection.mediaRule = dwMediaRule & (kMediaPersonalStore | kMediaPfxFile);
  selection.listDialog = false;
  // The previous signer is already gone at this point, so success here leaves the component
  // without one.
  if (selection.mediaRule == 0) return code::kSuccess;
  return select(component, selection);
}

// Empty when the signer came from the personal store, because only the PFX paths set it after the
// reset.
std::string GetSignerPfxFilePath(Component& component) { return component.signerCertFilePath; }

std::string GetSignerPfxFileName(Component& component) { return component.signerCertFileName; }

std::int32_t GetPortEx(Component&) { return 65537; }

}  // namespace capicomp
