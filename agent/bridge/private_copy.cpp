#include "agent/bridge/private_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file_copy.h"
#include "platform/random.h"

namespace agent {
namespace {

bool lockShared(int fd) {
  while (::flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

struct DirectoryCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

std::string makePrivateCopyName() {
  unsigned char bytes[16];
  platform::randomBytes(bytes, sizeof bytes);
  std::string name = kPrivateCopyPrefix;
  char pair[3];
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) name.push_back('-');
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    name.append(pair);
  }
  return name;
}

std::string makePrivateCopyPath(const std::string& directory) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path.append(makePrivateCopyName());
}

PrivateCopy createPrivateCopy(int source, const std::string& copyPath) {
  const std::string& path = copyPath;
  platform::FileDescriptor copy(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!copy) return {};
  // Held on the writing descriptor first, then on one that only reads, so the copy is never
  // unlocked; the writing one is closed to learn whether every byte made it.
  platform::FileDescriptor lock;
  bool written = lockShared(copy.get()) && platform::copyFileContents(source, copy.get());
  if (written) {
    lock.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    written = lock && lockShared(lock.get());
  }
  const bool closed = ::close(copy.release()) == 0;
  if (!written || !closed) {
    ::unlink(path.c_str());
    return {};
  }
  return {path, std::move(lock)};
}

void purgeStaleCopies(const std::string& tempDirectory) {
  const std::unique_ptr<DIR, DirectoryCloser> dir(::opendir(tempDirectory.c_str()));
  if (!dir) return;
  const std::size_t prefixLength = std::strlen(kPrivateCopyPrefix);
  while (const dirent* item = ::readdir(dir.get())) {
    if (std::strncmp(item->d_name, kPrivateCopyPrefix, prefixLength) != 0) continue;
    // The exclusive lock is refused while a running instance holds its shared one, and
    // deleting under it keeps a new holder from starting in between.
    const platform::FileDescriptor file(
        ::openat(::dirfd(dir.get()), item->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlinkat(::dirfd(dir.get()), item->d_name, 0);
  }
}

}  // namespace agent
