#pragma once
// System status codes that the component reports through GetCapiErrorCode beyond those of
// the store layers (platform/store/status.h), and the text of any such code.

#include <cstdint>
#include <string>

namespace capicomp::syserr {

inline constexpr std::uint32_t kInvalidPassword = 86;

// This platform's text for a status code, without the code; empty when it has none.
std::string systemErrorText(std::uint32_t code);

}  // namespace capicomp::syserr
