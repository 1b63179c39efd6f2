/*
 * Takes an exclusive flock without waiting and keeps the descriptor as the lock, which lasts until
 * that is closed.
 */
#include "agent/app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace agent {

std::optional<SingleInstanceLock> SingleInstanceLock::acquire(const std::string& path) {
  // O_CLOEXEC stops an exec'd child from keeping the lock alive.
  platform::FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!file) throw std::system_error(errno, std::generic_category(), "open " + path);
  while (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "flock " + path);
  }
  return SingleInstanceLock(std::move(file));
}

}  // namespace agent
