#include "pkcs11comp/sign/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace pkcs11comp {
namespace {

constexpr std::uint64_t kWholeFileLimit = std::uint64_t{2} << 30;

}  // namespace

std::optional<InputFile> InputFile::open(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // O_NONBLOCK keeps the open itself from waiting on a FIFO; it is cleared once the file is
  // known to be regular.
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  return InputFile(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

std::optional<std::size_t> InputFile::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path) {
  std::optional<InputFile> file = InputFile::open(path);
  if (!file || file->size() == 0 || file->size() >= kWholeFileLimit) return std::nullopt;
  std::vector<std::uint8_t> content(static_cast<std::size_t>(file->size()));
  std::size_t filled = 0;
  while (filled < content.size()) {
    std::optional<std::size_t> n = file->read(std::span(content).subspan(filled));
    if (!n || *n == 0) return std::nullopt;
    filled += *n;
  }
  return content;
}

}  // namespace pkcs11comp
