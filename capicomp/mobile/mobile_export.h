#pragma once
// One RSA private key with its certificate handed to the page as an encrypted mobile key
// record (mobile_key_record.h), from a PFX file or from the personal store. Both clear the
// exported PFX path and name first and answer an empty text on failure, with the result:
// 1500 in protected mode, 5070 when a dialog is cancelled (5002 when it cannot be shown),
// 5204 when the key cannot be reached, 5205 when it is not exportable, 5017 for a key usage
// that lacks a bit of `dwKeyUsage` (when above 0), 5035 / 5063 when the record cannot be
// encrypted.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// dwFlags bit: take the PFX file of a signer chosen from a PFX file instead of the arguments.
inline constexpr std::int32_t kUseSignerPfx = 0x4000;

// The key of the first certificate of the PFX file whose key can be exported; the record is
// encrypted under the file's password. Dialog 207 asks for what is missing. Also 5902 when
// the file does not exist, the PFX store's codes (5005, 5401, 5207, 5208), and 5010 when no
// certificate has a key. On success the exported path and name are the file's.
std::string ExportMobileFromPfx(Component& component, std::string_view strPfxPath,
                                std::string_view strPfxName, std::string_view strPasswd,
                                std::int32_t dwFlags, std::int32_t dwKeyUsage);

// The key of a personal-store certificate chosen by the certificate search (`strSubject` is
// its filter; dwFlags & 3 the selection mode) and dialog 204; dialog 205 asks for the password
// when it is empty. Also 5201 when the store cannot be opened and the search's codes (5010
// when nothing matches).
std::string ExportMobileFromIE(Component& component, std::string_view strSubject,
                               std::string_view strPasswd, std::int32_t dwFlags,
                               std::int32_t dwKeyUsage);

}  // namespace capicomp
