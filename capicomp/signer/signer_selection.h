#pragma once
// Choosing the signer that signing uses: a certificate of the personal store "MY" (picked in
// dialog 204 when several match) or of a PFX file (named in dialog 202), recorded in the
// component's signer fields. Each returns the result code it records in `errorCode`: 0, or
// 1500, 5002 (a dialog cannot be created), 5005 (bad strVerifyTime), 5010/5011/5012/5017 (no
// matching certificate), 5070 (Cancel), 5201 (personal store), 5207/5208/5401 (PFX file),
// 5906 (access refused). A failed selection leaves no signer.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

std::int32_t SelectSigner(Component& component, std::string_view certFilter, std::int32_t dwFlags,
                          std::int32_t dwKeyUsage);

// As SelectSigner, with a check time, and a PFX file taken without a dialog when strPfxPath and
// strPfxName name an existing file and strPasswd is not empty.
std::int32_t SelectSignerEx(Component& component, std::string_view certFilter,
                            std::string_view strPfxPath, std::string_view strPfxName,
                            std::string_view strPasswd, std::string_view strVerifyTime,
                            std::int32_t dwFlags, std::int32_t dwKeyUsage);

// Takes the signer that the user's processes remember (dwUseRemembered > 0) when it is still
// there, without a dialog; otherwise selects as SelectSignerEx (always asking for the PFX
// password) and remembers what was chosen.
std::int32_t SelectSignerEx2(Component& component, std::string_view certFilter,
                             std::string_view strPfxPath, std::string_view strPfxName,
                             std::int32_t dwUseRemembered, std::string_view strVerifyTime,
                             std::int32_t dwFlags, std::int32_t dwKeyUsage);

// The preferred store certificate without dialog 204, then dialog 202 with empty fields, as
// dwMediaRule allows (0: nothing is selected, result 0).
std::int32_t SelectSignerQRB(Component& component, std::string_view certFilter,
                             std::int32_t dwMediaRule);

std::string GetSignerPfxFilePath(Component& component);
std::string GetSignerPfxFileName(Component& component);
// Always 65537.
std::int32_t GetPortEx(Component& component);

}  // namespace capicomp
