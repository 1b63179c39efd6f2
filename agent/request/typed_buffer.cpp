/*
 * Both append methods check the tag, then share one routine that copies old and new bytes into a
 * fresh block of the exact size. Each successful append therefore reallocates, and pointers or
 * views taken before it dangle.
 */
#include "agent/request/typed_buffer.h"

#include <cstring>
#include <limits>
#include <utility>

namespace agent {

TypedBuffer::TypedBuffer(TypedBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      length_(std::exchange(other.length_, 0)),
      tag_(std::exchange(other.tag_, Empty)) {}

TypedBuffer& TypedBuffer::operator=(TypedBuffer&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  length_ = std::exchange(other.length_, 0);
  tag_ = std::exchange(other.tag_, Empty);
  return *this;
}

bool TypedBuffer::appendNarrow(std::string_view text) {
  if (tag_ == Wide) return false;
  return append(text.data(), text.size(), Narrow);
}

bool TypedBuffer::appendWide(std::u16string_view text) {
  // Wide content grows by two bytes per character, so its length stays even and wideView() can
  // halve it.
  if (tag_ != Empty && tag_ != Wide) return false;
  return append(text.data(), text.size() * sizeof(char16_t), Wide);
}

bool TypedBuffer::append(const void* data, std::size_t size, Tag tag) {
  // Room is computed by subtraction, so no sum can wrap: an empty buffer takes up to 2147483645
  // bytes, leaving two for the zeros.
  if (size == 0 || size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 2 -
                              this->size()) {
    return false;
  }
  const std::size_t total = this->size() + size;
  // operator new[] aligns for any fundamental type, so wide() is a valid char16_t pointer.
  auto grown = std::make_unique<unsigned char[]>(total + 2);
  if (bytes_) std::memcpy(grown.get(), bytes_.get(), this->size());
  // The old block is still alive here, so `data` may point into this buffer.
  std::memcpy(grown.get() + this->size(), data, size);
  grown[total] = 0;
  grown[total + 1] = 0;
  bytes_ = std::move(grown);
  length_ = static_cast<std::int32_t>(total);
  tag_ = tag;
  return true;
}

void TypedBuffer::clear() {
  bytes_.reset();
  length_ = 0;
  tag_ = Empty;
}

}  // namespace agent
