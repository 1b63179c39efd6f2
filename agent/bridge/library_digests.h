#pragma once
// Digests of library files kept by the state of the file they were computed from, so that a
// library is hashed once per state however many requests check it and sessions load it, on
// whichever thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/bridge/component_catalog.h"

namespace agent {

// One state of a file's content, told without reading it: every write or truncation moves the
// change time, which no call can set back, and a file renamed into place is another inode.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  bool operator==(const FileState&) const = default;
};

// A state as observed, and whether a digest of it may be kept. It may not when the file
// changed within the last few clock ticks (file times advance by ticks, so a write in the same
// tick would leave them as they are), nor when another account may write the file (a store
// through a shared writable mapping changes bytes without moving the times; the owner, when it
// is this account or root, could change the agent itself anyway).
struct ObservedState {
  FileState state;
  bool keepable = false;
};

class LibraryDigests {
 public:
  // Nanoseconds since the epoch on the clock that file times are taken from.
  using WallClock = std::function<std::int64_t()>;
  static constexpr std::size_t kDefaultCapacity = 64;
  // How far behind the clock a file's last change must be for its digest to be kept.
  static constexpr std::int64_t kSettledNs = 100'000'000;

  explicit LibraryDigests(WallClock now = systemWallClock, std::size_t capacity = kDefaultCapacity);
  LibraryDigests(const LibraryDigests&) = delete;
  LibraryDigests& operator=(const LibraryDigests&) = delete;
  // The store every catalogue and session of the process shares.
  static LibraryDigests& shared();

  // The state of the file open on `fd`; nullopt when it cannot be read.
  std::optional<ObservedState> observe(int fd) const;
  // The state of the file `path` names now (following symbolic links), without opening it;
  // nullopt when there is none or it is not a regular file. What its state tells holds only
  // for the moment it was taken: a caller that goes on to read the file opens it and observes
  // the descriptor.
  std::optional<ObservedState> observe(const std::string& path) const;
  // The digest kept for `observed` under `prefix`; nullopt when there is none, and always for a
  // state that may not be kept.
  std::optional<CatalogDigest> find(const ObservedState& observed, const ValidationPrefix& prefix);
  // Keeps `digest` of the bytes read while the file stayed in `observed` (the caller checks
  // that it did); nothing for a state that may not be kept. A file has one digest per prefix:
  // its earlier state's goes. Past the capacity, the digest used longest ago goes.
  void remember(const ObservedState& observed, const ValidationPrefix& prefix,
                const CatalogDigest& digest);
  // The digest under `prefix` of the file open on `fd` (from its current position, which a
  // fresh descriptor has at the start): the one kept for its state, or else computed, and kept
  // when the state held while the bytes were read. nullopt when the file cannot be read, holds
  // other than `requiredSize` bytes, or changed while it was read.
  std::optional<CatalogDigest> digestOf(int fd, const ValidationPrefix& prefix,
                                        std::int64_t requiredSize);

 private:
  struct Entry {
    FileState state;
    ValidationPrefix prefix{};
    CatalogDigest digest{};
    std::uint64_t lastUse = 0;
  };

  static std::int64_t systemWallClock();
  ObservedState observed(const struct stat& st) const;

  WallClock now_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t uses_ = 0;
};

}  // namespace agent
