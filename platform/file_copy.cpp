#include "platform/file_copy.h"

#include <sys/sendfile.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace platform {
namespace {

// Large enough that the calls cost nothing beside the bytes, small enough that one call never
// holds the kernel for long.
constexpr std::size_t kSliceBytes = 8 << 20;
constexpr std::size_t kBufferBytes = 1 << 16;

// Each copies one slice from `offset` of `source` to the position of `target` and advances
// `offset`: the bytes copied, 0 at the end of the source, -1 with errno on failure.
ssize_t rangeSlice(int source, int target, off_t& offset) {
  return ::copy_file_range(source, &offset, target, nullptr, kSliceBytes, 0);
}

ssize_t sendSlice(int source, int target, off_t& offset) {
  return ::sendfile(target, source, &offset, kSliceBytes);
}

ssize_t bufferSlice(int source, int target, off_t& offset) {
  std::array<unsigned char, kBufferBytes> buffer;
  const ssize_t read = ::pread(source, buffer.data(), buffer.size(), offset);
  if (read <= 0) return read;
  for (ssize_t written = 0; written < read;) {
    const ssize_t n =
        ::write(target, buffer.data() + written, static_cast<std::size_t>(read - written));
    if (n < 0 && errno != EINTR) return -1;
    if (n > 0) written += n;
  }
  offset += read;
  return read;
}

using Slice = ssize_t (*)(int source, int target, off_t& offset);
constexpr std::array<Slice, 3> kSlices = {rangeSlice, sendSlice, bufferSlice};

// What the kernel answers when a way does not apply to these files (other file systems, a file
// system without the call, a kernel without it), as against a failing read or write.
bool refusedForTheseFiles(int error) {
  return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
}

}  // namespace

bool copyFileContents(int source, int target, CopyMethod first) {
  off_t offset = 0;
  for (std::size_t way = static_cast<std::size_t>(first); way < kSlices.size();) {
    const ssize_t n = kSlices[way](source, target, offset);
    if (n == 0) return true;
    if (n > 0 || errno == EINTR) continue;
    if (!refusedForTheseFiles(errno)) return false;
    ++way;
  }
  return false;
}

}  // namespace platform
