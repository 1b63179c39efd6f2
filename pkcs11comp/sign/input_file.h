#pragma once
// Files read by the signing and digest operations. Only regular files are read (see
// platform/regular_file.h): a directory, FIFO or device would block, loop without end or fail
// half-way.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"

namespace pkcs11comp {

class InputFile {
 public:
  // nullopt when `path` (UTF-8) cannot be opened for reading or is not a regular file.
  static std::optional<InputFile> open(const std::string& path);

  // The size in the file's directory entry when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to buffer.size() bytes: 0 at the end of the file, nullopt on a read error.
  std::optional<std::size_t> read(std::span<std::uint8_t> buffer);

 private:
  InputFile(platform::FileDescriptor fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

  platform::FileDescriptor fd_;
  std::uint64_t size_;
};

// The whole content of a file as its directory entry gives its size. nullopt when it cannot
// be opened, is empty, is 2 GiB or larger, or yields fewer bytes than that size (a file cut
// short while it is read).
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path);

}  // namespace pkcs11comp
