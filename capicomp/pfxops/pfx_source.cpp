/*
 * Turns a folder, file name and password into an open temporary store, recording failures on the
 * component. openPfxSource clears earlier state and completes the input, then passes the joined
 * path to openPfxFile, which neither enters the operation nor resets anything itself.
 * hasAcquirableKey stands apart and tests one certificate at a time.
 */
#include "capicomp/pfxops/pfx_source.h"

#include <sys/stat.h>

#include "capicomp/pfx/path_rules.h"
#include "capicomp/pfxops/password_range.h"
#include "capicomp/signer/signer_reset.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "platform/store/key_container.h"
#include "platform/store/status.h"

namespace capicomp {

std::int32_t openPfxSource(Component& component, dialogs::PfxFileValues& values,
                           std::int32_t dwFlags, PfxTempStore& store) {
  enterOperation(component);
  if (!requireUnprotected(component)) return component.errorCode;
  // Cleared before the input is looked at, so a cancelled dialog or a missing file leaves no names
  // from an earlier import.
  resetSigner(component);
  component.importedPfxFilePath.clear();
  component.importedPfxFileName.clear();

  if (values.directory.empty() || values.fileName.empty() || values.password.empty()) {
    // Worked out before the dialog runs, because the dialog may fill in these values.
    const bool pathMissing = values.directory.empty() || values.fileName.empty();
    const auto answer =
        dialogs::askPfxFile(component.profile.dialogLanguage, values, pfxPasswordRange(component));
    // Without a dialog to ask, a folder or file name left empty (a whole path given as the
    // folder) is the caller's missing parameter, not a failed allocation.
    if (answer == dialogs::Answer::unavailable && pathMissing)
      return setResult(component, code::kWrongParameters);
    if (answer != dialogs::Answer::ok) return setResult(component, dialogs::resultOf(answer));
  }
  // Only the key flag bits pass: 0x1002 & 3 gives 2.
  return openPfxFile(component, joinPathByLength(values.directory, values.fileName),
                     values.password, static_cast<std::uint32_t>(dwFlags) & kPfxImportFlagsMask,
                     store);
}

std::int32_t openPfxFile(Component& component, const std::string& path, std::string_view password,
                         std::uint32_t keyFlags, PfxTempStore& store) {
  struct stat info {};
  // Any stat failure ends here, an unsearchable parent folder included, while a directory passes
  // and is left to store.open().
  if (::stat(path.c_str(), &info) != 0) return setResult(component, code::kFileNotFound);
  const std::int32_t opened = store.open(path, password, keyFlags);
  if (opened == code::kSuccess) return component.errorCode;
  const std::uint32_t error = store.lastError();
  return setResult(component, error == platform::NTE_PERM ? code::kPermissionDenied : opened,
                   error);
}

bool hasAcquirableKey(const platform::Certificate& certificate) {
  try {
    // The acquired key is dropped at once; every PlatformError counts as no key, whatever its
    // status.
    platform::acquireCertificatePrivateKey(certificate);
    return true;
  } catch (const platform::PlatformError&) {
    return false;
  }
}

}  // namespace capicomp
