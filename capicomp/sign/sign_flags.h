#pragma once
// The `dwFlags` bits of the two signing operations.

#include <cstdint>

namespace capicomp {

inline constexpr std::int32_t kSignBase64 = 0x100;          // SignPkcs1: Base64, else hex
inline constexpr std::int32_t kSignNoCertificates = 0x100;  // SignPkcs7
inline constexpr std::int32_t kSignWithChain = 0x200;       // SignPkcs7
inline constexpr std::int32_t kSignDetached = 0x400;        // SignPkcs7
inline constexpr std::int32_t kSignAnsiText = 0x800;  // the narrow text's bytes, else UTF-16LE
inline constexpr std::int32_t kSignMd5 = 0x1000;
inline constexpr std::int32_t kSignSha1OfMd5 = 0x2000;       // SignPkcs1
inline constexpr std::int32_t kSignWithAttributes = 0x2000;  // SignPkcs7
inline constexpr std::int32_t kSignLittleEndian = 0x4000;    // SignPkcs1
inline constexpr std::int32_t kSignConfirm = 0x8000;

}  // namespace capicomp
