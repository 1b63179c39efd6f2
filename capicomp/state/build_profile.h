#pragma once
// What differs between the component's two builds. Both builds compile the same sources; the
// shared library picks its profile.

#include <cstdint>

#include "capicomp/state/result_codes.h"

namespace capicomp {

enum class InterfaceLanguage { english, traditionalChinese };

struct BuildProfile {
  const char* moduleName;
  // HKCU key (registry addressing, not a file path) under which key records are written.
  const char* keyInfoRegistryPath;
  // Whether the default provider may become the RSA+AES one when the platform offers it.
  bool selectsAesProvider;
  // Whether GetErrorMsg reads the older Traditional Chinese table instead of English.
  bool legacyMessages;
  // Name of the mapping in which the remembered signer is shared with the user's other
  // processes.
  const char* sharedSettingsName;
  // The result when a signer's PFX file is missing at signing, and when a PFX file cannot be
  // rewritten with its new password: the older build reports its own file codes.
  std::int32_t missingSignerPfxCode;
  std::int32_t pfxRewriteFailedCode;
  // The language of the component's dialogs and of the message boxes they show.
  InterfaceLanguage dialogLanguage;
};

inline constexpr BuildProfile kPrimaryBuild{"ZovaCapiATL",
                                            "Software\\MERO\\QrbVurmoATL",
                                            true,
                                            false,
                                            "QrbVurmoATL Module",
                                            code::kCannotReadPfx,
                                            code::kCannotWritePfx,
                                            InterfaceLanguage::english};
inline constexpr BuildProfile kSecondBuild{"QrbVurmoATL",
                                           "Software\\MERO\\TalviscoATL",
                                           false,
                                           true,
                                           "TalviscoATL Module",
                                           code::kCertificateFileUnreadable,
                                           code::kCertificateFileUnwritable,
                                           InterfaceLanguage::traditionalChinese};

}  // namespace capicomp
