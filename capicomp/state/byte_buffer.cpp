/*
 * Keeps the content in storage_ with two zero bytes behind it; size() subtracts those two, so
 * storage_ must never be shorter. Assigning and appending build a complete new vector with
 * storageFor and hand it to replace, which ends it, wipes the old storage and takes the new one
 * over. allocate and shrink work on storage_ directly.
 */
#include "capicomp/state/byte_buffer.h"

#include <openssl/crypto.h>

#include <optional>

#include "capicomp/state/base64.h"
#include "capicomp/state/hex.h"
#include "platform/regular_file.h"

namespace capicomp {

ByteBuffer::ByteBuffer() : storage_(2, 0) {}

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> bytes) : ByteBuffer() { assign(bytes); }

ByteBuffer::ByteBuffer(const ByteBuffer& other) : storage_(other.storage_) {}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) assign(other.bytes());
  return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept : storage_(std::move(other.storage_)) {
  // The move leaves the source vector empty, and size() would then wrap around to a huge number;
  // two zeros make it a valid empty buffer again.
  other.storage_.assign(2, 0);
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    // The move frees the old storage without clearing it, so it is wiped first.
    wipe();
    storage_ = std::move(other.storage_);
    other.storage_.assign(2, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { wipe(); }

void ByteBuffer::wipe() {
  // Unlike a plain memset before a free, this call is not optimised away.
  if (!storage_.empty()) OPENSSL_cleanse(storage_.data(), storage_.size());
}

void ByteBuffer::clear() { allocate(0); }

void ByteBuffer::allocate(std::size_t length) {
  wipe();
  storage_.assign(length + 2, 0);
}

namespace {

// Room for `length` bytes and the two zeros, reserved at once: storage that grew while it was
// filled would leave an unwiped copy of its bytes in freed memory.
std::vector<std::uint8_t> storageFor(std::size_t length) {
  std::vector<std::uint8_t> storage;
  storage.reserve(length + 2);
  return storage;
}

}  // namespace

void ByteBuffer::replace(std::vector<std::uint8_t>&& fresh) {
  fresh.push_back(0);
  fresh.push_back(0);
  // Wiped only now that fresh is complete, because the bytes copied into it may come from this
  // same buffer.
  wipe();
  storage_ = std::move(fresh);
}

void ByteBuffer::shrink(std::size_t length) {
  if (length >= size()) return;
  // With 10 bytes cut to 4, storage bytes 4 to 11 are zeroed and 6 are kept, so the last two
  // already form the new ending.
  OPENSSL_cleanse(storage_.data() + length, storage_.size() - length);
  storage_.resize(length + 2);
}

void ByteBuffer::append(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> grown = storageFor(size() + bytes.size());
  grown.insert(grown.end(), storage_.begin(), storage_.end() - 2);
  grown.insert(grown.end(), bytes.begin(), bytes.end());
  replace(std::move(grown));
}

void ByteBuffer::assign(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> fresh = storageFor(bytes.size());
  fresh.insert(fresh.end(), bytes.begin(), bytes.end());
  replace(std::move(fresh));
}

void ByteBuffer::assignReversed(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> fresh = storageFor(bytes.size());
  fresh.insert(fresh.end(), bytes.rbegin(), bytes.rend());
  replace(std::move(fresh));
}

bool ByteBuffer::base64Encode(std::string& out) const {
  auto text = capicomp::base64Encode(bytes());
  if (!text) return false;
  out = std::move(*text);
  return true;
}

bool ByteBuffer::base64Decode(std::string_view text) {
  auto decoded = capicomp::base64Decode(text);
  if (!decoded) return false;
  assign(*decoded);
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return true;
}

std::string ByteBuffer::hexEncode() const { return capicomp::hexEncode(bytes()); }

bool ByteBuffer::readFile(int fd, std::size_t maxBytes) {
  std::vector<std::uint8_t> content;
  std::uint8_t chunk[65536];
  bool read = true;
  for (;;) {
    const std::optional<std::size_t> got = platform::readSome(fd, chunk);
    // The limit is tested before the chunk is added. A read error makes this false, and the
    // short-circuit below then keeps the empty optional from being dereferenced.
    read = got && content.size() + *got <= maxBytes;
    if (!read || *got == 0) break;
    content.insert(content.end(), chunk, chunk + *got);
  }
  if (read) assign(content);
  OPENSSL_cleanse(content.data(), content.size());
  OPENSSL_cleanse(chunk, sizeof chunk);
  return read;
}

}  // namespace capicomp
