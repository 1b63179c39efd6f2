#pragma once
// The allow-list of component libraries ("Pavonet.ini" beside the agent): one line per
// library with its size and a digest over a validation prefix and its bytes. Only a name
// listed in a file whose every listed library is intact may be loaded.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

using ValidationPrefix = std::array<unsigned char, 32>;
using CatalogDigest = std::array<unsigned char, 32>;

// The prefix of an installation whose settings name no other. It is not secret; it only ties
// the digests to this system, and changing it calls for new digests in the allow-list.
inline constexpr ValidationPrefix kDefaultValidationPrefix = {
    0x01, 0x90, 0x07, 0x13, 0x17, 0x99, 0x33, 0x9d, 0x6a, 0x8f, 0x1e, 0x27, 0x0d, 0x39, 0x97, 0x7b,
    0x82, 0x8a, 0x3e, 0x3c, 0x24, 0x91, 0x3d, 0x23, 0xe7, 0x21, 0x4c, 0xc6, 0x46, 0x79, 0x25, 0x42};

// 64 hexadecimal digits (either case) as 32 bytes; nullopt for anything else.
std::optional<std::array<unsigned char, 32>> parseHexDigest(std::string_view hex);

struct LibraryFingerprint {
  CatalogDigest digest{};
  std::int64_t size = 0;
};
// SHA-256 over `prefix` and the bytes of the file open on `fd` from its position to its end;
// nullopt on a read or digest failure, or when `requiredSize` is given and another number of
// bytes was read.
std::optional<LibraryFingerprint> fingerprintOpenFile(int fd, const ValidationPrefix& prefix,
                                                      std::optional<std::int64_t> requiredSize);
// SHA-256 over `prefix` followed by the whole content of the regular file at `path`.
// nullopt when the file is missing, not a regular file or unreadable, or when `requiredSize`
// is given and the file holds another number of bytes (checked before anything is hashed).
std::optional<LibraryFingerprint> fingerprintLibrary(const std::string& path,
                                                     const ValidationPrefix& prefix,
                                                     std::optional<std::int64_t> requiredSize = {});
// One allow-list line, "\r\n" included: name=HEXDIGEST.size
std::string formatCatalogLine(std::string_view fileName, const LibraryFingerprint& fingerprint);

struct CatalogEntry {
  std::string fileName;                 // as written in the file: the key of its line
  std::optional<CatalogDigest> digest;  // absent unless the value held exactly 64 hex digits
  std::int32_t fileSize = 0;
};

class LibraryDigests;

class ComponentCatalog {
 public:
  // Digests are kept in LibraryDigests::shared(), or in `digests`, which must outlive the
  // catalogue.
  ComponentCatalog();
  explicit ComponentCatalog(LibraryDigests& digests);

  // Files larger than this are not an allow-list and are refused unread.
  static constexpr std::int64_t kMaxConfigBytes = 1 << 20;

  // Clears the entries, takes the directory of `configPath` as the base of listed names, and
  // parses the file. False (and no entries) when it cannot be opened or read, or when another
  // account could have written it (platform/owned_file.h; loadRefusal() then says why).
  bool loadCatalog(const std::string& configPath);
  // Why the last loadCatalog did not use the file, naming it; empty unless it was refused.
  const std::string& loadRefusal() const { return loadRefusal_; }
  // True when there is at least one entry and every entry passes validateEntry.
  bool validateCatalog() const;
  // Whether the listed file has the listed size and digest. The digest of a listed file is
  // kept, across reloads, while its state stays the same (library_digests.h), and computed
  // again when it moves: a flood of requests does not hash every library each time. What gets
  // loaded is a copy, checked against listedFingerprint.
  bool validateEntry(std::size_t index) const;
  // The size and digest entry `index` lists; nullopt when it lists no usable pair.
  std::optional<LibraryFingerprint> listedFingerprint(std::size_t index) const;
  // The first entry whose name equals `fileName` ignoring the case of ASCII letters; -1 if none.
  int findCatalogEntry(std::string_view fileName) const;
  void setValidationPrefix(const ValidationPrefix& prefix) { validationPrefix_ = prefix; }

  const ValidationPrefix& validationPrefix() const { return validationPrefix_; }
  const std::vector<CatalogEntry>& entries() const { return entries_; }
  const std::string& baseDirectory() const { return baseDirectory_; }
  std::string entryPath(std::size_t index) const;

 private:
  std::vector<CatalogEntry> entries_;
  std::string baseDirectory_;
  std::string loadRefusal_;
  ValidationPrefix validationPrefix_ = kDefaultValidationPrefix;
  LibraryDigests* digests_;
};

}  // namespace agent
