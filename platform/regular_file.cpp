/*
 * Opens regular files in two steps and reads them in chunks. openRegularFile locates the path and
 * hands the descriptor to openLocatedFile, which checks the type, reopens the inode for reading
 * and confirms by device and inode number that it got the same one.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

RegularFile openLocatedFile(const FileDescriptor& located) {
  RegularFile file;
  struct stat named {};
  if (!located || ::fstat(located.get(), &named) != 0 || !S_ISREG(named.st_mode)) return file;
  // The descriptor's own link names the inode it was opened on, whatever the path names now.
  const std::string self = "/proc/self/fd/" + std::to_string(located.get());
  FileDescriptor fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat opened {};
  if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    return file;
  }
  file.fd = std::move(fd);
  file.size = opened.st_size;
  return file;
}

RegularFile openRegularFile(const std::string& path) {
  // O_PATH opens nothing: no device acts, no FIFO blocks.
  const FileDescriptor located(path.empty() ? -1 : ::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!located) {
    RegularFile file;
    // An empty path never reached open, so errno is not consulted for it; ENOTDIR arises when a
    // parent is no directory, as in a.txt/b.
    file.missing = path.empty() || errno == ENOENT || errno == ENOTDIR;
    return file;
  }
  return openLocatedFile(located);
}

std::optional<std::size_t> readSome(int fd, std::span<unsigned char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

bool readChunks(int fd, const std::function<void(const unsigned char*, std::size_t)>& consume) {
  unsigned char buffer[65536];
  for (;;) {
    const std::optional<std::size_t> n = readSome(fd, buffer);
    if (!n) return false;
    if (*n == 0) return true;
    // A short read does not end the loop, only 0 does. The next read overwrites the buffer, so
    // consume must not keep the pointer.
    consume(buffer, *n);
  }
}

}  // namespace platform
