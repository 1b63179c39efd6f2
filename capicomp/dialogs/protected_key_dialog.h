#pragma once
// The confirmation before each use of a private key kept user-protected (CRYPT_USER_PROTECTED,
// generated with bit 1 of the key flags or imported with 0x2): the key's provider asks the
// user every time it signs, decrypts or exports with it, saying which certificate's key and
// what for. OK lets that one use go on; Cancel gives the operation's cancel code (5070), and
// without a display the confirmation cannot be shown (5002), as for every dialog.
//
// Not one of the seven resource dialogs: its form id is kProtectedKeyDialog, OK and Cancel are
// its buttons, its controls read-only fields. Its texts are English, Traditional Chinese for
// the older build of the component.

#include <cstdint>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/state/component.h"
#include "capicomp/stores/cert_info.h"
#include "platform/store/key_container.h"

namespace capicomp::dialogs {

inline constexpr int kProtectedKeyDialog = 208;
// Its controls: the question, and the certificate's common name, serial and validity.
inline constexpr int kProtectedKeyQuestion = 301;
inline constexpr int kProtectedKeyCommonName = 302;
inline constexpr int kProtectedKeySerial = 303;
inline constexpr int kProtectedKeyValidTo = 304;

enum class KeyUse { sign, decrypt, exportKey };
// The confirmation itself.
Answer confirmKeyUse(KeyUse use, const CertInfo& certificate, InterfaceLanguage language);

// Ok at once for a key that is not user-protected; otherwise the confirmation. A key whose
// flags cannot be read is taken as not protected: its use fails on its own.
Answer confirmProtectedKeyUse(const platform::KeyContainer& container, std::uint32_t keySpec,
                              KeyUse use, const CertInfo& certificate, InterfaceLanguage language);

}  // namespace capicomp::dialogs
