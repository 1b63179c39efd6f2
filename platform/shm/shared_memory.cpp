/*
 * Keeps a packed table of key and value entries in a shared block, and walks it from the raw bytes
 * on each operation, so that changes by another process show at once. An operation checks that the
 * mapping is open, takes the lock, locates its entry through find() and entries(), and then reads
 * or changes the bytes. The helpers whose names end in Locked, like find() and entries(), take no
 * lock and need the caller to hold it. Results leave through fail() and succeed(), which keep
 * lastError_ in step.
 */
#include "platform/shm/shared_memory.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/text.h"

namespace platform {
namespace {

// With its closing zero a key of this length just fills the field: 39 * 2 + 2 = 80 bytes, which is
// kKeyBytes.
constexpr std::size_t kMaxKeyCharacters = 39;

// Assembled byte by byte, so neither the host's byte order nor the alignment of `at` matters;
// values of odd length leave later entries unaligned. The bytes 00 50 00 00 give 0x5000, that is
// 20480.
std::uint32_t readU32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void writeU32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, 4> intBytes(std::int32_t value) {
  std::array<std::uint8_t, 4> bytes;
  writeU32(bytes.data(), static_cast<std::uint32_t>(value));
  return bytes;
}

void initialise(std::span<std::uint8_t> bytes) {
  std::fill(bytes.begin(), bytes.end(), 0);
  // entries() takes this size as a bound, so a block that still held 0 here would look empty and
  // refuse every add.
  writeU32(bytes.data() + 4, static_cast<std::uint32_t>(bytes.size()));
}

bool keyMatches(const std::uint8_t* name, const std::u16string& key) {
  // Keeps the reads below inside the 80-byte field. A key that is too long just never matches, so
  // lookups report it as absent; only adding reports kKeyTooLong.
  if (key.size() > kMaxKeyCharacters) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char16_t unit = static_cast<char16_t>(name[2 * i] | name[2 * i + 1] << 8);
    if (unit != key[i]) return false;
  }
  // The zero must follow directly, or "ab" would match a stored "abc". For 39 characters it is
  // read from bytes 78 and 79, the last of the field.
  return name[2 * key.size()] == 0 && name[2 * key.size() + 1] == 0;
}

std::span<const std::uint8_t> textBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool cSharedMemory::open() {
  if (!mapping_) mapping_ = SharedMapping::open(name_, kTotalSize, initialise);
  return mapping_ ? succeed() : fail(kNotOpen);
}

// Returns false so that callers can return the call itself; in get() that false becomes a length
// of 0.
bool cSharedMemory::fail(std::uint32_t error) {
  lastError_ = error;
  return false;
}

bool cSharedMemory::succeed() {
  lastError_ = 0;
  return true;
}

// The entries as far as they lie within the mapping and its recorded size: bytes written by
// another process are never trusted to stay in bounds.
std::vector<cSharedMemory::Entry> cSharedMemory::entries() const {
  const auto bytes = mapping_->bytes();
  const std::size_t total = std::min<std::size_t>(readU32(bytes.data() + 4), bytes.size());
  const std::uint32_t count = readU32(bytes.data());
  std::vector<Entry> found;
  std::size_t offset = kHeaderSize;
  // The header must fit before its length field is read. A first entry at 8 with a 4-byte value
  // puts the next one at 8 + 84 + 4 = 96.
  for (std::uint32_t i = 0; i < count && offset + kEntryHeaderSize <= total; ++i) {
    const std::size_t length = readU32(bytes.data() + offset + kKeyBytes);
    // The loop condition has shown that the subtraction cannot wrap. An entry that overruns ends
    // the walk, because the position of everything behind it depends on its length.
    if (length > total - offset - kEntryHeaderSize) break;
    found.push_back({offset, length});
    offset += kEntryHeaderSize + length;
  }
  return found;
}

// The offset in the result holds only while the lock is held, since a removal moves the entries
// behind it.
std::optional<cSharedMemory::Entry> cSharedMemory::find(const std::u16string& key) const {
  for (const auto& entry : entries()) {
    if (keyMatches(mapping_->bytes().data() + entry.offset, key)) return entry;
  }
  return std::nullopt;
}

bool cSharedMemory::exists(std::string_view key) {
  if (!mapping_) return fail(kNotOpen);
  const auto held = mapping_->lock();
  return find(toUtf16(key)) ? succeed() : fail(kKeyAbsent);
}

bool cSharedMemory::addLocked(const std::u16string& key, std::span<const std::uint8_t> value) {
  if (value.empty()) return fail(kEmptyValue);
  if (key.size() > kMaxKeyCharacters) return fail(kKeyTooLong);
  if (find(key)) return fail(kKeyExists);
  const auto present = entries();
  std::size_t stored = 0;
  for (const auto& entry : present) stored += entry.valueLength;
  const auto bytes = mapping_->bytes();
  const std::size_t total = std::min<std::size_t>(readU32(bytes.data() + 4), bytes.size());
  // Counts the new entry's header too. With stored values of 4 and 10 bytes, adding 6 needs 8 + 84
  // * 3 + 14 + 6 = 280 bytes, and the entry starts at 8 + 84 * 2 + 14 = 190.
  if (kHeaderSize + kEntryHeaderSize * (present.size() + 1) + stored + value.size() > total) {
    return fail(kMappingFull);
  }
  std::uint8_t* at = bytes.data() + kHeaderSize + kEntryHeaderSize * present.size() + stored;
  // Supplies the closing zero that keyMatches() looks for, as the loop below writes only the key's
  // own characters.
  std::memset(at, 0, kKeyBytes);
  for (std::size_t i = 0; i < key.size(); ++i) {
    at[2 * i] = static_cast<std::uint8_t>(key[i]);
    at[2 * i + 1] = static_cast<std::uint8_t>(key[i] >> 8);
  }
  writeU32(at + kKeyBytes, static_cast<std::uint32_t>(value.size()));
  std::memcpy(at + kEntryHeaderSize, value.data(), value.size());
  // The count goes up after the key, length and value are in place, so the walk does not reach a
  // half-written entry.
  writeU32(bytes.data(), static_cast<std::uint32_t>(present.size() + 1));
  return succeed();
}

bool cSharedMemory::add(std::string_view key, std::span<const std::uint8_t> value) {
  if (!mapping_) return fail(kNotOpen);
  const auto held = mapping_->lock();
  return addLocked(toUtf16(key), value);
}

bool cSharedMemory::addInt(std::string_view key, std::int32_t value) {
  return add(key, intBytes(value));
}

bool cSharedMemory::removeLocked(const std::u16string& key) {
  const auto present = entries();
  const auto entry = find(key);
  if (!entry) return fail(kKeyAbsent);
  const auto bytes = mapping_->bytes();
  // back() is valid because find() has just succeeded on the same bytes, so there is at least one
  // entry.
  const std::size_t end = present.back().offset + kEntryHeaderSize + present.back().valueLength;
  const std::size_t removed = kEntryHeaderSize + entry->valueLength;
  std::uint8_t* at = bytes.data() + entry->offset;
  // Source and target may overlap, hence memmove. With values of 4, 10 and 6 bytes the entries
  // start at 8, 96 and 190 and end at 280; removing the second moves 90 bytes from 190 to 96 and
  // zeroes 186 to 279. For the last entry nothing moves.
  std::memmove(at, at + removed, end - entry->offset - removed);
  std::memset(bytes.data() + end - removed, 0, removed);
  writeU32(bytes.data(), static_cast<std::uint32_t>(present.size() - 1));
  return succeed();
}

bool cSharedMemory::remove(std::string_view key) {
  if (!mapping_) return fail(kNotOpen);
  const auto held = mapping_->lock();
  return removeLocked(toUtf16(key));
}

bool cSharedMemory::setBytes(std::string_view key, std::span<const std::uint8_t> value) {
  if (!mapping_) return fail(kNotOpen);
  if (value.empty()) return fail(kEmptyValue);
  const auto held = mapping_->lock();
  const auto entry = find(toUtf16(key));
  if (!entry) return fail(kKeyAbsent);
  // A shorter value is accepted, but readers still get the old length: setInt() on a 10-byte value
  // succeeds, while getInt() then answers with its fallback.
  if (entry->valueLength < value.size()) return fail(kValueTooLong);
  std::uint8_t* at = mapping_->bytes().data() + entry->offset + kEntryHeaderSize;
  std::memset(at, 0, entry->valueLength);
  std::memcpy(at, value.data(), value.size());
  return succeed();
}

bool cSharedMemory::setInt(std::string_view key, std::int32_t value) {
  return setBytes(key, intBytes(value));
}

std::size_t cSharedMemory::get(std::string_view key, std::uint8_t* buffer, std::size_t length) {
  if (!mapping_) return fail(kNotOpen);
  const auto held = mapping_->lock();
  const auto entry = find(toUtf16(key));
  if (!entry) return fail(kKeyAbsent);
  if (buffer) {
    // Asking for the length and fetching the value are two calls with two locks, so the value may
    // have grown in between and this can fail even with a buffer of the size just reported.
    if (length < entry->valueLength) return fail(kBufferTooSmall);
    std::memcpy(buffer, mapping_->bytes().data() + entry->offset + kEntryHeaderSize,
                entry->valueLength);
  }
  succeed();
  return entry->valueLength;
}

std::optional<std::vector<std::uint8_t>> cSharedMemory::getBytes(std::string_view key) {
  if (!mapping_) {
    fail(kNotOpen);
    return std::nullopt;
  }
  const auto held = mapping_->lock();
  const auto entry = find(toUtf16(key));
  if (!entry) {
    fail(kKeyAbsent);
    return std::nullopt;
  }
  const std::uint8_t* at = mapping_->bytes().data() + entry->offset + kEntryHeaderSize;
  succeed();
  return std::vector<std::uint8_t>(at, at + entry->valueLength);
}

std::int32_t cSharedMemory::getInt(std::string_view key, std::int32_t fallback) {
  const auto value = getBytes(key);
  // A value of another length also gives the fallback, but lastError() is 0 then, which tells it
  // from an absent key.
  if (!value || value->size() != 4) return fallback;
  return static_cast<std::int32_t>(readU32(value->data()));
}

std::string cSharedMemory::getString(std::string_view key) {
  const auto value = getBytes(key);
  return value ? std::string(value->begin(), value->end()) : std::string();
}

bool cSharedMemory::putBytes(std::string_view key, std::span<const std::uint8_t> value) {
  if (!mapping_) return fail(kNotOpen);
  // One lock spans removal and adding, so no other process sees the key missing in between. The
  // new entry goes to the end of the table. When the add fails, for example with kMappingFull, the
  // old value is already gone.
  const auto held = mapping_->lock();
  const std::u16string name = toUtf16(key);
  if (find(name)) removeLocked(name);
  return addLocked(name, value);
}

bool cSharedMemory::putString(std::string_view key, std::string_view text) {
  return putBytes(key, textBytes(text));
}

}  // namespace platform
