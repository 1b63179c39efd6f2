#pragma once
// The request path's growable value holder: bytes with a type tag, always followed by two
// zero bytes so the content reads as a zero-terminated narrow or wide string.

#include <cstdint>
#include <memory>
#include <string_view>

namespace agent {

class TypedBuffer {
 public:
  enum Tag : std::int32_t { Empty = 0, Binary = 1, Narrow = 2, Wide = 3 };

  TypedBuffer() = default;
  // The source is left empty (tag 0), never holding a length without bytes.
  TypedBuffer(TypedBuffer&& other) noexcept;
  TypedBuffer& operator=(TypedBuffer&& other) noexcept;

  // Narrow text may be appended to an empty, binary or narrow buffer (the tag becomes
  // Narrow); wide text only to an empty or wide one (the tag becomes Wide). Appending an
  // empty text, or to a buffer of the wrong tag, changes nothing and returns false.
  bool appendNarrow(std::string_view text);
  bool appendWide(std::u16string_view text);
  // Frees the content; length and tag become 0.
  void clear();

  std::int32_t tag() const { return tag_; }
  std::int32_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  // The content; null when empty.
  const unsigned char* bytes() const { return bytes_.get(); }
  // The content as zero-terminated texts; null when empty.
  const char* narrow() const { return reinterpret_cast<const char*>(bytes_.get()); }
  const char16_t* wide() const { return reinterpret_cast<const char16_t*>(bytes_.get()); }
  std::string_view narrowView() const { return {narrow() ? narrow() : "", size()}; }
  std::u16string_view wideView() const { return {wide() ? wide() : u"", size() / 2}; }

 private:
  std::size_t size() const { return static_cast<std::size_t>(length_); }
  bool append(const void* data, std::size_t size, Tag tag);

  std::unique_ptr<unsigned char[]> bytes_;
  std::int32_t length_ = 0;
  std::int32_t tag_ = Empty;
};

}  // namespace agent
