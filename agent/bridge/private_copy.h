#pragma once
// Private copies of component libraries: each session loads its own file, so each session
// runs its own instance of the library with its own globals.

#include <string>

#include "platform/file_descriptor.h"

namespace agent {

inline constexpr char kPrivateCopyPrefix[] = "PAVONET.dll-";

// kPrivateCopyPrefix + 16 random bytes from the kernel as 8-4-4-4-12 upper-case hex digits.
// Throws std::system_error when the kernel gives no random bytes.
std::string makePrivateCopyName();

// A copy and the shared lock (flock) that marks it as in use for as long as it is held, so
// that another instance's purge leaves it alone: two agents under different file names share
// the copies directory.
struct PrivateCopy {
  std::string path;  // empty on failure
  platform::FileDescriptor lock;
};

// A fresh path for a copy in `directory`: the directory, "/" and makePrivateCopyName().
std::string makePrivateCopyPath(const std::string& directory);

// Copies the whole file open on `source` (whatever its position) to `copyPath`, refusing to
// reuse an existing file; the copy is locked from its creation. Reading `lock` from its start
// gives the copy's bytes. On failure the path is empty and no file is left.
PrivateCopy createPrivateCopy(int source, const std::string& copyPath);

// Deletes the copies ("PAVONET.dll-*") in `tempDirectory` that no process holds locked: those
// earlier runs left. Files that cannot be deleted are skipped quietly.
void purgeStaleCopies(const std::string& tempDirectory);

}  // namespace agent
