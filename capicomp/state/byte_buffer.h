#pragma once
// An owned byte array whose storage always ends in two zero bytes past its length, so that
// its content also reads as a terminated narrow or UTF-16 text. Wiped when it is cleared,
// replaced or destroyed, since it often holds keys.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace capicomp {

class ByteBuffer {
 public:
  ByteBuffer();
  explicit ByteBuffer(std::span<const std::uint8_t> bytes);
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  std::size_t size() const { return storage_.size() - 2; }
  bool empty() const { return size() == 0; }
  const std::uint8_t* data() const { return storage_.data(); }
  std::uint8_t* data() { return storage_.data(); }
  std::span<const std::uint8_t> bytes() const { return {storage_.data(), size()}; }

  void clear();
  // `length` zero bytes.
  void allocate(std::size_t length);
  // Keeps the first `length` bytes (no more than there are); the rest is wiped.
  void shrink(std::size_t length);
  void append(std::span<const std::uint8_t> bytes);
  void assign(std::span<const std::uint8_t> bytes);
  // The bytes last to first: little-endian integers become big-endian ones.
  void assignReversed(std::span<const std::uint8_t> bytes);

  // One-line Base64 of the content; false (and `out` untouched) when the buffer is empty.
  bool base64Encode(std::string& out) const;
  // Replaces the content with the decoded text; false (content untouched) on failure.
  bool base64Decode(std::string_view text);
  std::string hexEncode() const;
  // Replaces the content with the rest of the open file; false (content untouched) on a read
  // error or when more than `maxBytes` follow.
  bool readFile(int fd, std::size_t maxBytes);

 private:
  void wipe();
  // Ends `fresh` with the two zeros and makes it the storage, wiping the old one. `fresh`
  // must have room for the zeros already.
  void replace(std::vector<std::uint8_t>&& fresh);

  std::vector<std::uint8_t> storage_;
};

}  // namespace capicomp
