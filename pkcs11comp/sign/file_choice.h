#pragma once
// The file a file operation works on: the path it was given, or, for an empty path, the
// one the user picks in the open-file dialog. Without a display, or on Cancel, the path
// stays empty and the operation fails on it.

#include <optional>
#include <string>
#include <string_view>

namespace pkcs11comp {

inline constexpr std::string_view kSignatureFileTitle = "Please select a file to perform signature";
inline constexpr std::string_view kDigestFileTitle = "Please select a file to perform digest";

// UTF-8 path; a missing path counts as empty.
std::string fileToUse(std::optional<std::string_view> path, std::string_view dialogTitle);

}  // namespace pkcs11comp
