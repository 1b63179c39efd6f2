#pragma once
// Private copies of component libraries: each session loads its own file, so each session
// runs its own instance of the library with its own globals.

#include <string>

namespace agent {

inline constexpr char kPrivateCopyPrefix[] = "PAVONET.dll-";

// kPrivateCopyPrefix + 16 random bytes from the kernel as 8-4-4-4-12 upper-case hex digits.
// Throws std::system_error when the kernel gives no random bytes.
std::string makePrivateCopyName();

// Copies the regular file `sourcePath` into `directory` under a fresh name, refusing to reuse
// an existing file. Returns the copy's path, or an empty text (and no file) on failure.
std::string createPrivateCopy(const std::string& sourcePath, const std::string& directory);

// Deletes the copies ("PAVONET.dll-*") that earlier runs left in `tempDirectory`; files that
// cannot be deleted are skipped quietly.
void purgeStaleCopies(const std::string& tempDirectory);

}  // namespace agent
