/*
 * Changes a PFX file's password by opening the file as a temporary store with the old password,
 * encoding its certificates and keys again in memory and replacing the file. Both entry points end
 * in changePassword(), which does the work and records each outcome on the component.
 * ChangePfxPasswdEx() may then pass the new password on to a remembered signer, which has to wait
 * until the file itself has been replaced.
 */
#include "capicomp/pfxops/pfx_password_change.h"

#include <string>
#include <vector>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/pfx/path_rules.h"
#include "capicomp/pfx/pfx_temp_store.h"
#include "capicomp/pfx/pkcs12_writer.h"
#include "capicomp/pfxops/password_range.h"
#include "capicomp/pfxops/pfx_file_writer.h"
#include "capicomp/pfxops/pfx_source.h"
#include "capicomp/signer/remembered_signer.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "platform/store/key_container.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

// Three statuses thrown by the PKCS#12 writer get a code of their own; every other one counts as
// denied access to the PFX store.
std::int32_t reencodingResult(std::uint32_t status) {
  switch (status) {
    case platform::ERROR_CANCELLED:
      return code::kUserCancelled;
    case platform::NTE_NO_KEY:
      return code::kPrivateKeyNotFound;
    case platform::NTE_BAD_KEY:
      return code::kPrivateKeyNotExportable;
    default:
      return code::kPfxStoreAccessDenied;
  }
}

// The password change itself; `path` receives the file's full path.
std::int32_t changePassword(Component& component, dialogs::PasswordChangeValues& values,
                            std::string& path) {
  enterOperation(component);
  if (!requireUnprotected(component)) return component.errorCode;
  if (values.directory.empty() || values.fileName.empty() || values.oldPassword.empty() ||
      values.newPassword.empty()) {
    // The confirmation starts out equal to the new password, so a password that the dialog leaves
    // alone passes the comparison below.
    values.confirmation = values.newPassword;
    const auto answer = dialogs::askPasswordChange(component.profile.dialogLanguage, values,
                                                   pfxPasswordRange(component));
    if (answer != dialogs::Answer::ok) return setResult(component, dialogs::resultOf(answer));
    if (values.confirmation != values.newPassword) {
      return setResult(component, code::kPasswordConfirmMismatch);
    }
  }
  path = joinPathByLength(values.directory, values.fileName);
  PfxTempStore pfx;
  // The keys are opened as exportable because writePkcs12() has to read them out again for the new
  // file.
  if (openPfxFile(component, path, values.oldPassword, platform::CRYPT_EXPORTABLE, pfx) !=
      code::kSuccess) {
    return component.errorCode;
  }
  std::vector<platform::Certificate> certificates;
  for (auto& entry : pfx.store()->certificates())
    certificates.push_back(std::move(entry.certificate));
  std::vector<std::uint8_t> reencoded;
  try {
    reencoded = writePkcs12(certificates, values.newPassword, {});
  } catch (const platform::PlatformError& error) {
    return setResult(component, reencodingResult(error.status()), error.status());
  }
  // The new file is complete in memory before the old one is touched, so an encoding failure above
  // leaves the old file as it was.
  if (!writePfxFile(path, reencoded)) {
    return setResult(component, component.profile.pfxRewriteFailedCode);
  }
  return setResult(component, code::kSuccess);
}

}  // namespace

// Passing 0 for dwUpdateSigner means that this form leaves a remembered signer's password alone;
// its own flags have no effect.
std::int32_t ChangePfxPasswd(Component& component, std::string_view strPfxPath,
                             std::string_view strPfxName, std::string_view strOldPass,
                             std::string_view strNewPass, std::int32_t /*dwFlags*/) {
  return ChangePfxPasswdEx(component, strPfxPath, strPfxName, strOldPass, strNewPass, 0, 0);
}

std::int32_t ChangePfxPasswdEx(Component& component, std::string_view strPfxPath,
                               std::string_view strPfxName, std::string_view strOldPass,
                               std::string_view strNewPass, std::int32_t dwUpdateSigner,
                               std::int32_t /*dwReserved*/) {
  dialogs::PasswordChangeValues values{std::string(strPfxPath),
                                       std::string(strPfxName),
                                       std::string(strOldPass),
                                       std::string(strNewPass),
                                       {}};
  std::string path;
  if (changePassword(component, values, path) != code::kSuccess) return component.errorCode;
  // The path and password come from `path` and `values`, not from the parameters, because the
  // dialog may have changed them.
  if (dwUpdateSigner > 0) updateRememberedPfxPassword(component, path, values.newPassword);
  return component.errorCode;
}

}  // namespace capicomp
