#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

RegularFile openRegularFile(const std::string& path) {
  RegularFile file;
  struct stat named {};
  if (path.empty() || ::stat(path.c_str(), &named) != 0) {
    file.missing = path.empty() || errno == ENOENT || errno == ENOTDIR;
    return file;
  }
  if (!S_ISREG(named.st_mode)) return file;
  // The path may name something else by the time it is opened: O_NONBLOCK keeps a FIFO put
  // there from blocking the open, and the descriptor must still be that regular file.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat opened {};
  if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    return file;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return file;
  file.fd = std::move(fd);
  file.size = opened.st_size;
  return file;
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
    consume(buffer, *n);
  }
}

}  // namespace platform
