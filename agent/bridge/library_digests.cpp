/*
 * Serves digests from a mutex-guarded table keyed by file state and prefix, and hashes on a miss.
 * digestOf runs the sequence: observe the descriptor, look up, hash, observe again, and store if
 * both observations agree. Whether a state may enter the table is decided when it is observed, and
 * both find and remember honour that flag. Hashing runs outside the lock, so two threads that miss
 * together may both hash; the later store overwrites the earlier.
 */
#include "agent/bridge/library_digests.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace agent {
namespace {

std::int64_t nanoseconds(const timespec& time) {
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

bool onlyOwnerOrRootMayWrite(const struct stat& st) {
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// At least one entry, since remember takes the least recently used one of a full table and an
// empty table has none.
LibraryDigests::LibraryDigests(WallClock now, std::size_t capacity)
    : now_(std::move(now)), capacity_(std::max<std::size_t>(capacity, 1)) {}

LibraryDigests& LibraryDigests::shared() {
  // Never destroyed: at the end of the process a session's thread may still be loading.
  static LibraryDigests* const digests = new LibraryDigests;
  return *digests;
}

std::int64_t LibraryDigests::systemWallClock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

ObservedState LibraryDigests::observed(const struct stat& st) const {
  ObservedState observed;
  observed.state = {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim),
                    nanoseconds(st.st_ctim)};
  // A change 40 ms ago is under the 100 ms of kSettledNs and not keepable. A change time ahead of
  // the clock gives a negative difference, so it is not keepable either.
  observed.keepable = now_() - observed.state.changedNs > kSettledNs && onlyOwnerOrRootMayWrite(st);
  return observed;
}

std::optional<ObservedState> LibraryDigests::observe(int fd) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return observed(st);
}

std::optional<ObservedState> LibraryDigests::observe(const std::string& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return observed(st);
}

std::optional<CatalogDigest> LibraryDigests::find(const ObservedState& observed,
                                                  const ValidationPrefix& prefix) {
  if (!observed.keepable) return std::nullopt;
  const std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.state == observed.state && entry.prefix == prefix) {
      // A hit renews the entry, so remember evicts others first.
      entry.lastUse = ++uses_;
      return entry.digest;
    }
  }
  return std::nullopt;
}

void LibraryDigests::remember(const ObservedState& observed, const ValidationPrefix& prefix,
                              const CatalogDigest& digest) {
  if (!observed.keepable) return;
  const std::lock_guard lock(mutex_);
  // Matched by device and inode, not the whole state, so a changed file overwrites its outdated
  // entry instead of filling another.
  const auto sameFile = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.state.device == observed.state.device && e.state.inode == observed.state.inode &&
           e.prefix == prefix;
  });
  Entry* slot = nullptr;
  if (sameFile != entries_.end()) {
    slot = &*sameFile;
  } else if (entries_.size() < capacity_) {
    slot = &entries_.emplace_back();
  } else {
    // With last uses 3, 7 and 5, the entry with 3 is overwritten.
    slot = &*std::min_element(entries_.begin(), entries_.end(),
                              [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
  }
  *slot = {observed.state, prefix, digest, ++uses_};
}

std::optional<CatalogDigest> LibraryDigests::digestOf(int fd, const ValidationPrefix& prefix,
                                                      std::int64_t requiredSize) {
  const auto before = observe(fd);
  if (!before || before->state.size != requiredSize) return std::nullopt;
  if (const auto kept = find(*before, prefix)) return kept;
  const auto fingerprint = fingerprintOpenFile(fd, prefix, requiredSize);
  const auto after = observe(fd);
  if (!fingerprint || !after || after->state != before->state) return std::nullopt;
  remember(*before, prefix, fingerprint->digest);
  return fingerprint->digest;
}

}  // namespace agent
