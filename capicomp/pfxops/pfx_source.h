#pragma once
// The start that ImportPfxToIE and QueryPfxInfo share: the signer and the last import are
// cleared, dialog 202 asks for whatever of folder, file name and password is missing, and the
// file is opened as a temporary store the way the password change opens its file too.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/pfx/pfx_temp_store.h"
#include "capicomp/state/component.h"

namespace capicomp {

// Enters the operation and opens `values` (changed to the dialog's answer when it was shown)
// into `store` with the key flags `dwFlags` & 3. Returns the recorded result: 0, 1500, 5070 or
// 5002 from the dialog (5005 when no dialog can be shown and the folder or file name is
// empty), 5902 when no file is there, the temporary store's codes with its system error, or
// 5906 when that error is NTE_PERM.
std::int32_t openPfxSource(Component& component, dialogs::PfxFileValues& values,
                           std::int32_t dwFlags, PfxTempStore& store);

// Opens the PFX file at `path` into `store` with the key flags `keyFlags`: the errorCode so
// far, or the recorded 5902 when no file is there, or the temporary store's codes with its
// system error (5906 when that error is NTE_PERM).
std::int32_t openPfxFile(Component& component, const std::string& path, std::string_view password,
                         std::uint32_t keyFlags, PfxTempStore& store);

// Whether the certificate's private key can be acquired.
bool hasAcquirableKey(const platform::Certificate& certificate);

}  // namespace capicomp
