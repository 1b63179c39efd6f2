#pragma once
// `cSharedMemory`: named settings shared by the processes of the current user, kept in a
// SharedMapping of 20480 bytes with this layout (integers little-endian):
//
//   offset 0  u32 entryCount
//   offset 4  u32 totalSize (20480, written by the creator)
//   offset 8  entries, packed one after another:
//               80 bytes  key name, UTF-16LE, at most 39 characters and a zero, rest zero
//               u32       valueLength
//               ...       the value's bytes
//
// Every operation takes the mapping's cross-process lock. A failing operation returns false
// (or the default) and records its system error in lastError(); each operation sets it, to 0
// on success.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shm/shared_mapping.h"

namespace platform {

class cSharedMemory {
 public:
  static constexpr std::size_t kTotalSize = 20480;
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::size_t kKeyBytes = 80;
  static constexpr std::size_t kEntryHeaderSize = kKeyBytes + 4;

  // The errors the operations record.
  static constexpr std::uint32_t kNotOpen = 4312;        // the mapping is not open
  static constexpr std::uint32_t kEmptyValue = 24;       // ERROR_BAD_LENGTH
  static constexpr std::uint32_t kKeyTooLong = 1743;     // 40 characters or more
  static constexpr std::uint32_t kKeyExists = 183;       // ERROR_ALREADY_EXISTS
  static constexpr std::uint32_t kMappingFull = 14;      // ERROR_OUTOFMEMORY
  static constexpr std::uint32_t kKeyAbsent = 2;         // ERROR_FILE_NOT_FOUND
  static constexpr std::uint32_t kValueTooLong = 8;      // ERROR_NOT_ENOUGH_MEMORY
  static constexpr std::uint32_t kBufferTooSmall = 122;  // ERROR_INSUFFICIENT_BUFFER

  explicit cSharedMemory(std::string mappingName) : name_(std::move(mappingName)) {}

  // Creates or opens the mapping; on failure it stays not open. Opening an open store does
  // nothing.
  bool open();
  bool isOpen() const { return mapping_ != nullptr; }
  void close() { mapping_.reset(); }

  bool exists(std::string_view key);
  bool add(std::string_view key, std::span<const std::uint8_t> value);
  bool addInt(std::string_view key, std::int32_t value);
  // Moves the entries behind it down and zeroes the freed end.
  bool remove(std::string_view key);
  // Overwrites the stored value in place: its area is zeroed and `value` copied to its start;
  // the stored length stays. A value longer than the stored one fails and keeps the old bytes.
  bool setBytes(std::string_view key, std::span<const std::uint8_t> value);
  bool setInt(std::string_view key, std::int32_t value);
  // With a null buffer the stored length; otherwise copies the value and returns its length.
  // 0 on failure (values are never empty).
  std::size_t get(std::string_view key, std::uint8_t* buffer, std::size_t length);
  // The whole value, read under one lock; nullopt on failure.
  std::optional<std::vector<std::uint8_t>> getBytes(std::string_view key);
  // The 4-byte value, or `fallback` when absent or not 4 bytes long.
  std::int32_t getInt(std::string_view key, std::int32_t fallback);
  // The value as text; empty when absent.
  std::string getString(std::string_view key);
  // Replaces the key's value: removed when present, then added, so an empty value leaves the
  // key absent (and answers false with kEmptyValue).
  bool putString(std::string_view key, std::string_view text);
  bool putBytes(std::string_view key, std::span<const std::uint8_t> value);

  std::uint32_t lastError() const { return lastError_; }

 private:
  struct Entry {
    std::size_t offset;       // of the entry's key name
    std::size_t valueLength;  // as stored
  };

  bool fail(std::uint32_t error);
  bool succeed();
  std::vector<Entry> entries() const;
  std::optional<Entry> find(const std::u16string& key) const;
  bool addLocked(const std::u16string& key, std::span<const std::uint8_t> value);
  bool removeLocked(const std::u16string& key);

  std::string name_;
  std::unique_ptr<SharedMapping> mapping_;
  std::uint32_t lastError_ = 0;
};

}  // namespace platform
