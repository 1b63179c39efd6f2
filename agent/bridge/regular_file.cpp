/*
 * Opens a path, keeps the descriptor only if fstat on it reports a regular file, and streams a
 * descriptor's bytes in blocks of up to 64 KiB.
 */
#include "agent/bridge/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace agent {

RegularFile openRegularFile(const std::string& path) {
  RegularFile file;
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that fstat can reject
  // it.
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return file;
  file.fd = std::move(fd);
  file.size = st.st_size;
  return file;
}

bool readChunks(int fd, const std::function<void(const unsigned char*, std::size_t)>& consume) {
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    consume(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace agent
