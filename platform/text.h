#pragma once
// Text conversions. Exported texts are UTF-16; the narrow ("local code page") text of this
// platform is UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// UTF-8 -> UTF-16. Invalid sequences become U+FFFD.
std::u16string toUtf16(std::string_view utf8);
// UTF-8 -> UTF-16, rejecting any invalid sequence (overlong forms, surrogates, code points
// past U+10FFFF, truncated sequences): nullopt then.
std::optional<std::u16string> toUtf16Strict(std::string_view utf8);

// UTF-16 -> UTF-8. Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view utf16);
// UTF-16 -> UTF-8, rejecting unpaired surrogates: nullopt then.
std::optional<std::string> toUtf8Strict(std::u16string_view utf16);

// Length of a zero-terminated UTF-16 text; 0 for null.
std::size_t wideLength(const char16_t* text);

inline constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
// What HTTP calls optional white space, and what a list item or a file line may have around it.
inline constexpr std::string_view kBlanks = " \t";
// `text` as a JSON string, quotes included: '"' and '\\' escaped, control characters as
// \u00XX; other bytes (UTF-8) as they are.
std::string jsonQuoted(std::string_view text);

// `text` without the characters of `blank` at either end (a view into `text`).
std::string_view trim(std::string_view text, std::string_view blank = kWhiteSpace);

}  // namespace platform
