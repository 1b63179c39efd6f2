#include "platform/bstr.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace {

std::uint32_t* header(BSTR text) { return reinterpret_cast<std::uint32_t*>(text) - 1; }

BSTR allocateBytes(const void* content, std::uint32_t length) {
  if (length > UINT32_MAX - sizeof(std::uint32_t) - 2) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + length + 2));
  if (!block) return nullptr;
  std::memcpy(block, &length, sizeof length);
  unsigned char* body = block + sizeof(std::uint32_t);
  if (content) {
    std::memcpy(body, content, length);
  } else {
    std::memset(body, 0, length);
  }
  body[length] = 0;
  body[length + 1] = 0;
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
  if (units > (UINT32_MAX - 8) / 2) return nullptr;
  return allocateBytes(text, units * 2);
}

BSTR SysAllocStringByteLen(const char* bytes, std::uint32_t length) {
  return allocateBytes(bytes, length);
}

void SysFreeString(BSTR text) {
  if (text) std::free(header(text));
}

std::uint32_t SysStringLen(BSTR text) { return text ? *header(text) / 2 : 0; }

std::uint32_t SysStringByteLen(BSTR text) { return text ? *header(text) : 0; }

}  // extern "C"

namespace platform {

BSTR allocBstrFromUtf8(std::string_view utf8) {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    std::u16string wide = toUtf16(utf8);
    const BSTR result = allocBstr(wide);
    OPENSSL_cleanse(wide.data(), wide.size() * sizeof(char16_t));
    return result;
  }
  if (utf8.size() > UINT32_MAX / 4) return nullptr;
  const BSTR result = SysAllocStringLen(nullptr, static_cast<std::uint32_t>(utf8.size()));
  if (result) std::copy(utf8.begin(), utf8.end(), result);
  return result;
}

}  // namespace platform
