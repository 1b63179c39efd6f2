#include "platform/text.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos`, advancing it. Returns nullopt for an invalid sequence
// (and advances past its first byte so a lenient caller can go on).
std::optional<char32_t> decodeUtf8(std::string_view s, std::size_t& pos) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the
  // comparisons below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  int extra;
  char32_t cp;
  char32_t min;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length; anything lower is an overlong form.
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  // The lead byte is still counted here: a three-byte form with two bytes left gives 2 <= 2 and is
  // rejected before reading past the end.
  if (s.size() - pos <= static_cast<std::size_t>(extra)) {
    ++pos;
    return std::nullopt;
  }
  for (int i = 1; i <= extra; ++i) {
    const unsigned char c = byte(pos + i);
    if ((c & 0xC0) != 0x80) {
      // Skips the lead byte only, since the byte that broke the sequence may itself start a valid
      // character.
      ++pos;
      return std::nullopt;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // C0 80, for example, decodes to 0, below its min of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += extra + 1;
  return cp;
}

void appendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    // U+1F600 leaves 0xF600 after the subtraction; its top bits 0x3D give D83D and its low ten
    // bits 0x200 give DE00.
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one code point of UTF-16 at `pos`; nullopt for an unpaired surrogate.
std::optional<char32_t> decodeUtf16(std::u16string_view s, std::size_t& pos) {
  const char16_t unit = s[pos++];
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  // The second unit is consumed only if it completes the pair; otherwise it is decoded by itself
  // next time.
  if (unit <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF) {
    const char16_t low = s[pos++];
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
  }
  return std::nullopt;
}

template <bool Strict>
std::optional<std::u16string> utf8To16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, as no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    // Runs of ASCII (all of a Base64 or hex result) are copied as they are.
    std::size_t ascii = pos;
    while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) ++ascii;
    out.append(utf8.begin() + pos, utf8.begin() + ascii);
    // Stops at the end of the text, because decodeUtf8 reads a byte without checking that there is
    // one.
    if ((pos = ascii) == utf8.size()) break;
    const auto cp = decodeUtf8(utf8, pos);
    if (!cp && Strict) return std::nullopt;
    appendUtf16(out, cp.value_or(kReplacement));
  }
  return out;
}

template <bool Strict>
std::optional<std::string> utf16To8(std::u16string_view utf16) {
  std::string out;
  // The worst case is three bytes per unit; a surrogate pair needs four for its two units.
  out.reserve(utf16.size() * 3);
  for (std::size_t pos = 0; pos < utf16.size();) {
    std::size_t ascii = pos;
    while (ascii < utf16.size() && utf16[ascii] < 0x80) ++ascii;
    out.append(utf16.begin() + pos, utf16.begin() + ascii);
    if ((pos = ascii) == utf16.size()) break;
    const auto cp = decodeUtf16(utf16, pos);
    if (!cp && Strict) return std::nullopt;
    appendUtf8(out, cp.value_or(kReplacement));
  }
  return out;
}

}  // namespace

// Dereferencing is sound because the non-strict form has no path that returns nullopt.
std::u16string toUtf16(std::string_view utf8) { return *utf8To16<false>(utf8); }
std::optional<std::u16string> toUtf16Strict(std::string_view utf8) { return utf8To16<true>(utf8); }
std::string toUtf8(std::u16string_view utf16) { return *utf16To8<false>(utf16); }
std::optional<std::string> toUtf8Strict(std::u16string_view utf16) { return utf16To8<true>(utf16); }

std::size_t wideLength(const char16_t* text) {
  return text ? std::char_traits<char16_t>::length(text) : 0;
}

std::string_view trim(std::string_view text, std::string_view blank) {
  const auto first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

std::string jsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += "\\u00";
      out += "0123456789abcdef"[static_cast<unsigned char>(c) >> 4];
      out += "0123456789abcdef"[c & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace platform
