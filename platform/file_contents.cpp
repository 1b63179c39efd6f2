/*
 * Reads a file into a string, and replaces one by writing a temporary file and renaming it over
 * the target.
 */
#include "platform/file_contents.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/file_descriptor.h"

namespace platform {

std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

bool replaceFile(const std::string& path, std::string_view bytes) {
  std::string temporary = path + ".XXXXXX";
  // mkstemp fills in the X characters in place, so temporary holds the real name afterwards. Being
  // in the target's directory keeps the rename within one file system.
  FileDescriptor file(::mkstemp(temporary.data()));  // mode 0600
  if (!file) return false;
  bool written = true;
  for (std::size_t offset = 0; written && offset < bytes.size();) {
    const ssize_t count = ::write(file.get(), bytes.data() + offset, bytes.size() - offset);
    // An interrupted write is repeated from the same offset; a short one continues after the bytes
    // taken.
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) offset += static_cast<std::size_t>(count);
  }
  written = written && ::fsync(file.get()) == 0;
  file.reset();
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  // unlink may change errno, which the caller reads for the cause.
  const int error = errno;
  ::unlink(temporary.c_str());
  errno = error;
  return false;
}

}  // namespace platform
