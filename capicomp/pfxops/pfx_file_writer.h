#pragma once
// Writing a PFX file so that a failure never leaves a damaged file where one was: the bytes go
// to a new file beside it (readable by the user only), which then replaces the target in one
// step.

#include <cstdint>
#include <span>
#include <string>

namespace capicomp {

// False when the file cannot be written; the target is then untouched and nothing is left
// behind.
bool writePfxFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Whether `directory` is a directory, after creating it (one level) when nothing is there.
bool ensureExportDirectory(const std::string& directory);

}  // namespace capicomp
