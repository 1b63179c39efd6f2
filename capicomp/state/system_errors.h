#pragma once
// The system error codes (Windows error values and HRESULTs, as callers of the component
// know them) that this component reports through GetCapiErrorCode.

#include <cstdint>
#include <string>

namespace capicomp::syserr {

inline constexpr std::uint32_t kFileNotFound = 0x00000002;
inline constexpr std::uint32_t kPathNotFound = 0x00000003;
inline constexpr std::uint32_t kAccessDenied = 0x00000005;
inline constexpr std::uint32_t kNotEnoughMemory = 0x00000008;
inline constexpr std::uint32_t kInvalidData = 0x0000000D;
inline constexpr std::uint32_t kInvalidPassword = 0x00000056;
inline constexpr std::uint32_t kInvalidParameter = 0x00000057;
inline constexpr std::uint32_t kFileTooLarge = 0x000000DF;
inline constexpr std::uint32_t kCancelled = 0x000004C7;
inline constexpr std::uint32_t kBadData = 0x80090005;
inline constexpr std::uint32_t kNoKey = 0x8009000D;
inline constexpr std::uint32_t kObjectExists = 0x8009000F;
inline constexpr std::uint32_t kBadKeyset = 0x80090016;
inline constexpr std::uint32_t kProviderMissing = 0x80090019;
inline constexpr std::uint32_t kInternalFailure = 0x80090020;
inline constexpr std::uint32_t kNotFound = 0x80092004;
inline constexpr std::uint32_t kAsn1BadTag = 0x8009310B;
inline constexpr std::uint32_t kWrongPasswordResult = 0x80070056;

// This platform's text for a system error code, without the code; empty when it has none.
std::string systemErrorText(std::uint32_t code);

}  // namespace capicomp::syserr
