#pragma once
// Installing what a certification authority issued for an earlier request.

#include <cstdint>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// `pkcs7` is Base64, bare or PEM-armoured, of a PKCS#7 message carrying certificates or of
// one DER certificate. Authority certificates of a message go to "ROOT" and "CA" (and stay
// there when a later step fails); the last other certificate, or the single one, is bound to
// its key and added to "MY". 0 when installed; 5005 empty input, 5906 registry not writable,
// 5008 not Base64, 5040 not a certificate (or an unreadable message), 5060 only authority
// certificates, and the binding's codes (key_binding.h).
std::int32_t AcceptPKCS7(Component& component, std::string_view pkcs7);

}  // namespace capicomp
