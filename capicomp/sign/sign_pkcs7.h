#pragma once
// SignPkcs7: a PKCS#7 SignedData of the page's text with the selected signer's key, as one
// line of Base64.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// MD5 with 0x1000, else SHA-1; 0x100 no certificates, 0x200 the signer's chain, 0x400
// detached, 0x2000 signed attributes. Empty text on failure, with `errorCode` set.
std::string SignPkcs7(Component& component, std::u16string_view strContent, std::int32_t dwFlags);

}  // namespace capicomp
