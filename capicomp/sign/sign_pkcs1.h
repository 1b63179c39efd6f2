#pragma once
// SignPkcs1: the bare PKCS#1 v1.5 signature of the page's text with the selected signer's
// key, as upper-case hex or Base64.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// The digest is MD5 (0x1000), SHA-1 of the MD5 digest (0x2000) or SHA-1 of the content; the
// signature most significant byte first, or reversed with 0x4000. Empty text on failure,
// with `errorCode` set.
std::string SignPkcs1(Component& component, std::u16string_view strContent, std::int32_t dwFlags);

}  // namespace capicomp
