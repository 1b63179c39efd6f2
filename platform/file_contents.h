#pragma once
// A file's whole contents, read and replaced.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The whole file; nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces the file's contents so that a failure never leaves a damaged file where one was:
// the bytes go to a new file beside it (readable and writable by the user only), which is
// synced and then renamed over the target in one step.

// False when the file could not be replaced, with errno telling why; the target is then
// untouched and nothing is left beside it.
bool replaceFile(const std::string& path, std::string_view bytes);

}  // namespace platform
