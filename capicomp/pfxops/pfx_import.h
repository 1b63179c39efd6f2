#pragma once
// Moving the certificates with keys of a PFX file into the personal store, and loading its
// certificate for reading without keeping any key.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// Adds every certificate of the file whose key can be acquired and whose key usage has every
// bit of `dwKeyUsage` (when above 0) to "MY", replacing an equal one and inheriting its
// properties; their key containers stay, and the container a replaced entry named goes once
// no certificate and no key record names it. The first certificate added becomes
// `signerCertBytes` (the signer itself is reset), and the folder and file name are kept for
// the getters. 0, or 5204 no key, 5017 key usage, 5010 nothing usable or not added (then with
// the store's status, which a later certificate without a key leaves standing), 5201, and the
// codes of openPfxSource().
std::int32_t ImportPfxToIE(Component& component, std::string_view strPfxPath,
                           std::string_view strPfxName, std::string_view strPasswd,
                           std::int32_t dwFlags, std::int32_t dwKeyUsage);

// The same tests without touching the store: the first certificate that passes becomes
// `signerCertBytes`, its folder and file name `signerCertFilePath` / `signerCertFileName`;
// no key stays on the machine, and nothing can be signed with it.
std::int32_t QueryPfxInfo(Component& component, std::string_view strPfxPath,
                          std::string_view strPfxName, std::string_view strPasswd,
                          std::int32_t dwFlags, std::int32_t dwKeyUsage);

std::string GetImportedPfxFilePath(Component& component);
std::string GetImportedPfxFileName(Component& component);

}  // namespace capicomp
