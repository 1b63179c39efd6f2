#pragma once
// The one-instance rule: a lock file named after the executable's file name in the user's
// runtime directory, held with flock for the life of the process. Two copies of the program
// under different file names may run side by side.

#include <optional>
#include <string>

#include "platform/file_descriptor.h"

namespace agent {

class SingleInstanceLock {
 public:
  // Takes the lock at `path`; nullopt when another process holds it. Throws
  // std::system_error when the file cannot be opened.
  static std::optional<SingleInstanceLock> acquire(const std::string& path);

  // Lets a new instance take the lock at once.
  void release() { file_.reset(); }

 private:
  explicit SingleInstanceLock(platform::FileDescriptor file) : file_(std::move(file)) {}
  platform::FileDescriptor file_;
};

}  // namespace agent
