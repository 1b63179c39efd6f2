#include "pkcs11comp/sign/input_file.h"

#include "platform/regular_file.h"

namespace pkcs11comp {
namespace {

// 2147483648 bytes; the 64-bit operand matters, since 2 << 30 does not fit an int.
constexpr std::uint64_t kWholeFileLimit = std::uint64_t{2} << 30;

}  // namespace

std::optional<InputFile> InputFile::open(const std::string& path) {
  platform::RegularFile file = platform::openRegularFile(path);
  if (!file.fd) return std::nullopt;
  return InputFile(std::move(file.fd), static_cast<std::uint64_t>(file.size));
}

std::optional<std::size_t> InputFile::read(std::span<std::uint8_t> buffer) {
  return platform::readSome(fd_.get(), buffer);
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path) {
  std::optional<InputFile> file = InputFile::open(path);
  // Accepts sizes from 1 to 2147483647 bytes.
  if (!file || file->size() == 0 || file->size() >= kWholeFileLimit) return std::nullopt;
  std::vector<std::uint8_t> content(static_cast<std::size_t>(file->size()));
  std::size_t filled = 0;
  // One read may return less than asked for, so reading goes on behind the bytes already filled.
  // Bytes added to the file after opening are not read.
  while (filled < content.size()) {
    std::optional<std::size_t> n = file->read(std::span(content).subspan(filled));
    // Stopping at 0 also keeps a shortened file from looping forever.
    if (!n || *n == 0) return std::nullopt;
    filled += *n;
  }
  return content;
}

}  // namespace pkcs11comp
