/*
 * Allocates, measures and frees length-prefixed UTF-16 strings on the malloc heap. The allocation
 * functions end in allocateBody, which lays out prefix, content and closing zeros in one block and
 * returns a pointer just past the prefix. The length and free functions step back from that
 * pointer to the prefix, so they accept only strings made here or with the same layout.
 */
#include "platform/bstr.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace {

std::uint32_t* header(BSTR text) { return reinterpret_cast<std::uint32_t*>(text) - 1; }

// The prefix and the two closing zeros set, the content left for the caller to write.
unsigned char* allocateBody(std::uint32_t length) {
  // Keeps 4 + length + 2 within 32 bits, so the sum cannot wrap where size_t is that narrow.
  if (length > UINT32_MAX - sizeof(std::uint32_t) - 2) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + length + 2));
  if (!block) return nullptr;
  std::memcpy(block, &length, sizeof length);
  unsigned char* body = block + sizeof(std::uint32_t);
  body[length] = 0;
  body[length + 1] = 0;
  return body;
}

BSTR allocateBytes(const void* content, std::uint32_t length) {
  unsigned char* body = allocateBody(length);
  if (!body) return nullptr;
  if (content) {
    std::memcpy(body, content, length);
  } else {
    std::memset(body, 0, length);
  }
  return reinterpret_cast<BSTR>(body);
}

}  // namespace

extern "C" {

BSTR SysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text,
                           static_cast<std::uint32_t>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(const char16_t* text, std::uint32_t units) {
  // Doubling must not wrap: 0x80000000 units would become 0 bytes and yield a block far too small.
  if (units > (UINT32_MAX - 8) / 2) return nullptr;
  return allocateBytes(text, units * 2);
}

BSTR SysAllocStringByteLen(const char* bytes, std::uint32_t length) {
  return allocateBytes(bytes, length);
}

void SysFreeString(BSTR text) {
  if (text) std::free(header(text));
}

// The prefix counts bytes: a two-unit string stores 4 and reports 2, and an odd byte length of 5
// also reports 2.
std::uint32_t SysStringLen(BSTR text) { return text ? *header(text) / 2 : 0; }

std::uint32_t SysStringByteLen(BSTR text) { return text ? *header(text) : 0; }

}  // extern "C"

namespace platform {

BSTR allocBstrFromUtf8(std::string_view utf8) {
  if (utf8.size() > UINT32_MAX / 4) return nullptr;
  // Two bytes for each input byte is exact only for ASCII, where one byte becomes one unit; other
  // text gives this block up below.
  auto* body = allocateBody(static_cast<std::uint32_t>(utf8.size() * 2));
  if (!body) return nullptr;
  const BSTR result = reinterpret_cast<BSTR>(body);
  // Widened while it is ASCII, a block at a time so that the compiler can vectorise the check
  // and the copy; other text goes through the full conversion instead.
  constexpr std::size_t kBlock = 64;
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t i = 0;
  for (; i + kBlock <= utf8.size(); i += kBlock) {
    // The bytes are ORed together, so a single one of 0x80 or above sets the top bit of the
    // result.
    unsigned char high = 0;
    for (std::size_t k = 0; k < kBlock; ++k) high |= bytes[i + k];
    if (high & 0x80) break;
    for (std::size_t k = 0; k < kBlock; ++k) result[i + k] = bytes[i + k];
  }
  // Takes the tail shorter than a block, or the start of the block that failed the test. Of 70
  // ASCII bytes, 64 go through the block loop and 6 through this one.
  for (; i < utf8.size() && bytes[i] < 0x80; ++i) result[i] = bytes[i];
  if (i == utf8.size()) return result;
  // Only the first i units were written. A plain memset just before the free could be optimised
  // away.
  OPENSSL_cleanse(result, i * sizeof(char16_t));
  SysFreeString(result);
  std::u16string wide = toUtf16(utf8);
  const BSTR converted = allocBstr(wide);
  OPENSSL_cleanse(wide.data(), wide.size() * sizeof(char16_t));
  return converted;
}

}  // namespace platform
