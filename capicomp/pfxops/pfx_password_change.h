#pragma once
// Re-encoding a PFX file under a new password.

#include <cstdint>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// Asks with dialog 203 when any text is empty (5070, 5002, or 5209 when the confirmation
// differs), opens the file with the old password (5902, 5401, 5207, 5208, 5906) and writes
// it again under the new one: 5210, or 5070 / 5204 / 5205 by the key's error, and 5402 (1103
// in the older build) when the file cannot be replaced, which then stays as it was. The keys
// the file was opened with never stay on the machine.
std::int32_t ChangePfxPasswd(Component& component, std::string_view strPfxPath,
                             std::string_view strPfxName, std::string_view strOldPass,
                             std::string_view strNewPass, std::int32_t dwFlags);

// As ChangePfxPasswd; afterwards, with `dwUpdateSigner` above 0, a remembered PFX signer of
// the user at the same path (case ignored) gets the new password.
std::int32_t ChangePfxPasswdEx(Component& component, std::string_view strPfxPath,
                               std::string_view strPfxName, std::string_view strOldPass,
                               std::string_view strNewPass, std::int32_t dwUpdateSigner,
                               std::int32_t dwReserved);

}  // namespace capicomp
