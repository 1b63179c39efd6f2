#pragma once
// Exporting a personal certificate with its private key (and, when asked, its chain) to a PFX
// file.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

inline constexpr std::int32_t kExportWithChain = 0x200;
inline constexpr std::int32_t kExportThenDelete = 0x1000;

// Chooses the certificate by `strSubject` (a certificate filter), `dwFlags` and `dwKeyUsage`,
// with dialog 204 when several match; asks with dialog 206 for a missing folder or password;
// writes the file into `strPfxPath` (created one level deep when missing) and with 0x1000
// removes the certificate from "MY". 0, or 5201, the search's 5010/5011/5012/5017, 5070, 5002,
// 5010, 5205 (key not exportable), 1001, 5402; 5206 when the file was written but the
// certificate could not be removed.
std::int32_t ExportPfxFromIE(Component& component, std::string_view strSubject,
                             std::string_view strPfxPath, std::string_view strPassword,
                             std::int32_t dwFlags, std::int32_t dwKeyUsage);

std::string GetExportedPfxFilePath(Component& component);
std::string GetExportedPfxFileName(Component& component);

}  // namespace capicomp
