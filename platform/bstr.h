#pragma once
// OLE automation strings: a 4-byte byte-length prefix, the UTF-16 units, two zero bytes.
// The pointer addresses the first unit. Allocated with malloc, so a text allocated by a
// component library is freed by the agent (and the other way round).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using BSTR = char16_t*;

extern "C" {
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, std::uint32_t units);
// `bytes` may be null: the content is then left zeroed.
BSTR SysAllocStringByteLen(const char* bytes, std::uint32_t length);
void SysFreeString(BSTR text);
std::uint32_t SysStringLen(BSTR text);
std::uint32_t SysStringByteLen(BSTR text);
}

namespace platform {

struct BstrFree {
  void operator()(char16_t* text) const noexcept { SysFreeString(text); }
};
using UniqueBstr = std::unique_ptr<char16_t, BstrFree>;

inline BSTR allocBstr(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
}

// The UTF-8 text converted as toUtf16 converts it, written straight into the new string
// (an ASCII text, such as every Base64 or hex result, without a copy on the way); null when
// it cannot be allocated. A copy made for other text is wiped.
BSTR allocBstrFromUtf8(std::string_view utf8);

}  // namespace platform
