/*
 * Reads a catalog of libraries, each with an expected SHA-256 digest and size, and checks the
 * files beside it against that list. Loading fills the entries and the base directory, which
 * validation and path lookup then use, so loadCatalog comes first. Validation compares sizes
 * before digests and asks the shared digest store before it opens a library. The digest covers a
 * validation prefix followed by the file's bytes, so a listed digest matches only under the same
 * prefix.
 */
#include "agent/bridge/component_catalog.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "agent/bridge/library_digests.h"
#include "platform/ossl.h"
#include "platform/owned_file.h"
#include "platform/regular_file.h"
#include "platform/text.h"

namespace agent {
namespace {

using platform::trim;

// A value must be longer than this to be an entry (a digest alone is 64 characters).
constexpr std::size_t kMinValueLength = 40;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leaves bytes outside A to Z alone and does not depend on the locale.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// strtol with base 0 (decimal, 0x hexadecimal, leading-zero octal), limited to 32 bits as
// the size field is.
std::int32_t readSize(std::string_view text) {
  // strtol needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  // "0x1F" gives 31, "010" gives 8 and "12abc" gives 12; text without leading digits gives 0.
  const long value = std::strtol(copy.c_str(), nullptr, 0);
  return static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

void parseLine(std::string_view line, std::vector<CatalogEntry>& entries) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = trim(line.substr(0, equals));
  const std::string_view value = trim(line.substr(equals + 1));
  const std::size_t dot = value.find('.');
  // For "a.so=" followed by 64 hex digits and ".1024" the value has 69 characters and passes.
  // Comments, section headings and short settings are dropped here or at the missing '='.
  if (value.size() <= kMinValueLength || dot == std::string_view::npos) return;
  // An unreadable digest is kept as nullopt instead of dropping the entry, so validation of the
  // whole catalog fails on it.
  entries.push_back(
      {std::string(key), parseHexDigest(value.substr(0, dot)), readSize(value.substr(dot + 1))});
}

// The file is narrow text: it ends at its first zero byte, and only "\r\n" ends a line.
std::vector<CatalogEntry> parseCatalog(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<CatalogEntry> entries;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find("\r\n", start);
    // The last piece is parsed even without "\r\n" after it. A lone "\n" does not split, so it
    // stays inside its line.
    parseLine(text.substr(start, end == std::string_view::npos ? end : end - start), entries);
    if (end == std::string_view::npos) return entries;
    start = end + 2;
  }
}

}  // namespace

std::optional<std::array<unsigned char, 32>> parseHexDigest(std::string_view hex) {
  std::array<unsigned char, 32> bytes{};
  // Exactly 64 characters are required, which also keeps the indexing below in range.
  if (hex.size() != bytes.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hexValue(hex[2 * i]);
    const int low = hexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "1F" becomes 1 * 16 + 15 = 31.
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return bytes;
}

std::optional<LibraryFingerprint> fingerprintOpenFile(int fd, const ValidationPrefix& prefix,
                                                      std::optional<std::int64_t> requiredSize) {
  ossl::Ptr<EVP_MD_CTX> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), prefix.data(), prefix.size()) != 1) {
    return std::nullopt;
  }
  LibraryFingerprint fingerprint;
  bool hashed = true;
  const bool read = platform::readChunks(fd, [&](const unsigned char* data, std::size_t size) {
    // Once an update fails, `hashed` stays false and later chunks are no longer hashed; the
    // failure is picked up after the read.
    hashed = hashed && EVP_DigestUpdate(context.get(), data, size) == 1;
    fingerprint.size += static_cast<std::int64_t>(size);
  });
  unsigned int digestLength = 0;
  if (!read || !hashed ||
      EVP_DigestFinal_ex(context.get(), fingerprint.digest.data(), &digestLength) != 1 ||
      digestLength != fingerprint.digest.size()) {
    return std::nullopt;
  }
  // The file may have grown or shrunk while it was read.
  if (requiredSize && *requiredSize != fingerprint.size) return std::nullopt;
  return fingerprint;
}

std::optional<LibraryFingerprint> fingerprintLibrary(const std::string& path,
                                                     const ValidationPrefix& prefix,
                                                     std::optional<std::int64_t> requiredSize) {
  platform::RegularFile file = platform::openRegularFile(path);
  if (!file.fd) return std::nullopt;
  // A wrong size is rejected before any hashing; fingerprintOpenFile compares again with the bytes
  // it really read.
  if (requiredSize && *requiredSize != file.size) return std::nullopt;
  return fingerprintOpenFile(file.fd.get(), prefix, requiredSize);
}

std::string formatCatalogLine(std::string_view fileName, const LibraryFingerprint& fingerprint) {
  std::string line(fileName);
  line.push_back('=');
  // Two hex digits and the terminating zero; byte 10 is written as "0A", so each byte keeps its
  // two places.
  char pair[3];
  for (unsigned char byte : fingerprint.digest) {
    std::snprintf(pair, sizeof pair, "%02X", byte);
    line.append(pair);
  }
  line.push_back('.');
  line.append(std::to_string(fingerprint.size));
  line.append("\r\n");
  return line;
}

ComponentCatalog::ComponentCatalog() : ComponentCatalog(LibraryDigests::shared()) {}

// Keeps a pointer without owning it, so `digests` must outlive the catalog.
ComponentCatalog::ComponentCatalog(LibraryDigests& digests) : digests_(&digests) {}

bool ComponentCatalog::loadCatalog(const std::string& configPath) {
  // Cleared before anything can fail, so after a failed load no entries of an earlier catalog
  // remain and validateCatalog returns false.
  entries_.clear();
  const std::size_t slash = configPath.rfind('/');
  // "conf/list.ini" gives "conf", a bare file name gives ".", and "/list.ini" gives an empty
  // string, which entryPath turns into "/" plus the library name.
  baseDirectory_ = slash == std::string::npos ? "." : configPath.substr(0, slash);
  platform::OwnedFile owned = platform::openOwnedFile(configPath);
  loadRefusal_ = std::move(owned.refusal);
  platform::RegularFile& file = owned.file;
  if (!file.fd || file.size > kMaxConfigBytes) return false;
  std::string text;
  const bool read =
      platform::readChunks(file.fd.get(), [&](const unsigned char* data, std::size_t size) {
        text.append(reinterpret_cast<const char*>(data), size);
      });
  // The size is tested again on what was read, as the file may have grown since it was opened.
  if (!read || static_cast<std::int64_t>(text.size()) > kMaxConfigBytes) return false;
  entries_ = parseCatalog(text);
  return true;
}

bool ComponentCatalog::validateCatalog() const {
  // An empty catalog counts as a failure, not as having nothing to check.
  if (entries_.empty()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!validateEntry(i)) return false;
  }
  return true;
}

bool ComponentCatalog::validateEntry(std::size_t index) const {
  if (index >= entries_.size()) return false;
  const CatalogEntry& entry = entries_[index];
  if (!entry.digest || entry.fileSize < 0) return false;
  const std::string path = entryPath(index);
  // A library whose state has a digest is not opened: the copy that gets loaded is checked on
  // its own, so a file swapped after this look changes nothing.
  const auto named = digests_->observe(path);
  // The size comparison costs no read of the contents and settles most changed files early.
  if (!named || named->state.size != entry.fileSize) return false;
  std::optional<CatalogDigest> digest = digests_->find(*named, validationPrefix_);
  if (!digest) {
    const platform::RegularFile file = platform::openRegularFile(path);
    if (!file.fd) return false;
    // Reached when the store has no digest for this file state and prefix; the listed size is
    // passed along as the one required.
    digest = digests_->digestOf(file.fd.get(), validationPrefix_, entry.fileSize);
  }
  // CRYPTO_memcmp returns 0 for equal bytes and takes the same time wherever they differ. A digest
  // that could not be made also ends as false.
  return digest && CRYPTO_memcmp(digest->data(), entry.digest->data(), digest->size()) == 0;
}

std::optional<LibraryFingerprint> ComponentCatalog::listedFingerprint(std::size_t index) const {
  if (index >= entries_.size()) return std::nullopt;
  const CatalogEntry& entry = entries_[index];
  if (!entry.digest || entry.fileSize < 0) return std::nullopt;
  // These are the catalog's expected values; the library itself is not looked at.
  return LibraryFingerprint{*entry.digest, entry.fileSize};
}

int ComponentCatalog::findCatalogEntry(std::string_view fileName) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string& listed = entries_[i].fileName;
    // With both end iterators given, std::equal returns false for names of different lengths
    // instead of reading past the shorter one.
    if (std::equal(listed.begin(), listed.end(), fileName.begin(), fileName.end(),
                   [](char a, char b) { return asciiLower(a) == asciiLower(b); })) {
      // With duplicate names the first entry wins.
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string ComponentCatalog::entryPath(std::size_t index) const {
  // at() throws std::out_of_range for a bad index, so callers check it first or pass one from
  // findCatalogEntry that is not -1.
  return baseDirectory_ + "/" + entries_.at(index).fileName;
}

}  // namespace agent
