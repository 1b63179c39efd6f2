/*
 * Computes digests of a text or a file through one Digester, which is fed pieces and finished as
 * hexadecimal. Both entry points call enterOperation first, report bad input through setResult
 * with empty text, and end in finish, which reports a failed digest step. The file path may come
 * from a dialog, and its bytes are read in bounded slices.
 */
#include "capicomp/system/digest.h"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "capicomp/state/hex.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "platform/ossl.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/file_filter.h"

namespace capicomp {
namespace {

// Read and digested a slice at a time, so memory stays flat with the file's size.
constexpr std::size_t kSliceBytes = 1 << 20;

const EVP_MD* digestFor(std::int32_t dwFlags) {
  // Only the low three bits choose the algorithm, so other flags can be combined with them: 0x13
  // picks SHA-256 here, and its 0x10 bit makes Hash use narrow text.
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
    // Once a step has failed, ok_ stays false and later updates do nothing. Callers can feed all
    // pieces without checking and learn of the failure from finishHex.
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
  // A finished digest is never empty, so empty text can stand for failure here.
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
      // The low byte goes first whatever the host's byte order, so the digest is the same on each
      // machine: U+AC00 is fed as 00 AC.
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
    // Any outcome other than a chosen file, not just a cancel, is reported as cancelled.
    if (choice.outcome != platform::ui::Outcome::chosen) {
      setResult(component, code::kUserCancelled);
      return {};
    }
    path = choice.path;
  }
  const platform::RegularFile file = platform::openRegularFile(path);
  if (!file.fd) {
    setResult(component, file.missing ? code::kFileNotFound : code::kCannotReadFile);
    return {};
  }
  ::posix_fadvise(file.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // No further than the size at the open: a file that grows meanwhile (a log) ends there, and
  // a pseudo file whose entry says 0 (/proc) is empty.
  auto remaining = static_cast<std::uint64_t>(file.size);
  if (remaining == 0) {
    setResult(component, code::kCannotReadFile);
    return {};
  }
  Digester digester(dwFlags);
  std::vector<unsigned char> slice(kSliceBytes);
  while (remaining > 0) {
    // The smaller of the rest and one slice: with full reads, a file of 2,500,000 bytes is taken
    // as 1,048,576, 1,048,576 and 402,848. The minimum is taken in 64 bits, before the narrowing
    // to size_t.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kSliceBytes));
    const std::optional<std::size_t> got =
        platform::readSome(file.fd.get(), std::span(slice).first(wanted));
    if (!got) {
      setResult(component, code::kCannotReadFile);
      return {};
    }
    if (*got == 0) break;  // cut short meanwhile: what was there
    // A read may return fewer bytes than wanted, so just the bytes received are digested and
    // subtracted; the rest of the slice can hold data from an earlier round.
    digester.update(slice.data(), *got);
    remaining -= *got;
  }
  return finish(component, digester);
}

}  // namespace capicomp
