#include "capicomp/system/digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "capicomp/state/hex.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "platform/file_descriptor.h"
#include "platform/ossl.h"
#include "platform/text.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/file_filter.h"

namespace capicomp {
namespace {

constexpr std::size_t kReadBytes = 1 << 20;

const EVP_MD* digestFor(std::int32_t dwFlags) {
  switch (dwFlags & 7) {
    case 1:
      return EVP_md5();
    case 3:
      return EVP_sha256();
    case 4:
      return EVP_sha512();
    default:
      return EVP_sha1();
  }
}

// Feeds pieces to a digest and finishes it as hexadecimal.
class Digester {
 public:
  explicit Digester(std::int32_t dwFlags) : context_(EVP_MD_CTX_new()) {
    ok_ = context_ && EVP_DigestInit_ex(context_.get(), digestFor(dwFlags), nullptr) == 1;
  }
  void update(const void* data, std::size_t length) {
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), data, length) == 1;
  }
  // Empty when a step failed.
  std::string finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
    return hexEncode({digest, length});
  }

 private:
  ossl::Ptr<EVP_MD_CTX> context_;
  bool ok_ = false;
};

std::string finish(Component& component, Digester& digester) {
  std::string hex = digester.finishHex();
  if (hex.empty()) setResult(component, code::kMemoryAllocation);
  return hex;
}

}  // namespace

std::string Hash(Component& component, std::u16string_view strPlainText, std::int32_t dwFlags) {
  enterOperation(component, CapiError::kKeep);
  if (strPlainText.empty()) {
    setResult(component, code::kWrongParameters);
    return {};
  }
  Digester digester(dwFlags);
  if (dwFlags & kHashNarrowText) {
    const std::string narrow = platform::toUtf8(strPlainText);
    digester.update(narrow.data(), narrow.size());
  } else {
    std::vector<std::uint8_t> units;
    units.reserve(strPlainText.size() * 2);
    for (const char16_t unit : strPlainText) {
      units.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      units.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    digester.update(units.data(), units.size());
  }
  return finish(component, digester);
}

std::string HashFile(Component& component, std::string_view strFileName, std::int32_t dwFlags) {
  enterOperation(component, CapiError::kKeep);
  std::string path(strFileName);
  if (path.empty()) {
    const auto choice = platform::ui::currentUserInterface().chooseOpenFile(
        {"Select file :", platform::ui::parseFilterList("All Files (*.*)|*.*||"), {}});
    if (choice.outcome != platform::ui::Outcome::chosen) {
      setResult(component, code::kUserCancelled);
      return {};
    }
    path = choice.path;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    setResult(component, code::kFileNotFound);
    return {};
  }
  const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    setResult(component, code::kCannotReadFile);
    return {};
  }
  Digester digester(dwFlags);
  std::vector<unsigned char> piece(kReadBytes);
  std::size_t total = 0;
  for (;;) {
    const ssize_t got = ::read(file.get(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {  // also a folder
      setResult(component, code::kCannotReadFile);
      return {};
    }
    if (got == 0) break;
    digester.update(piece.data(), static_cast<std::size_t>(got));
    total += static_cast<std::size_t>(got);
  }
  if (total == 0) {
    setResult(component, code::kCannotReadFile);
    return {};
  }
  return finish(component, digester);
}

}  // namespace capicomp
