/*
 * Checks the UTF-8 and UTF-16 conversions, blank trimming, and the memory layout of BSTR strings.
 * The conversion tests set the strict functions, which give no value for malformed input, against
 * the lenient ones, which put U+FFFD in its place. The last test uses the lenient toUtf16 as its
 * reference, so a fault there can show up in the Bstr results too.
 */
#include <gtest/gtest.h>

#include "platform/bstr.h"
#include "platform/text.h"

namespace {

struct StrictCase {
  const char* name;
  std::string utf8;
  bool valid;
};

TEST(Text, StrictUtf8RejectsInvalidSequences) {
  // The rejected rows are well-formed bit patterns as well as broken ones: C0 AF would decode to
  // U+002F, which fits in one byte, ED A0 80 to U+D800 and F4 90 80 80 to U+110000.
  const StrictCase cases[] = {
      {"ascii", "abc", true},
      {"cjk", "\xE4\xB8\xAD", true},
      {"four byte", "\xF0\x9F\x98\x80", true},
      {"lone continuation", "\x80", false},
      {"truncated", "\xE4\xB8", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"invalid lead", "\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::toUtf16Strict(c.utf8).has_value(), c.valid) << c.name;
  }
}

TEST(Text, RoundTripsAndReplacesInLenientMode) {
  const std::u16string wide = u"A\u4E2D\U0001F600";
  EXPECT_EQ(platform::toUtf16(platform::toUtf8(wide)), wide);
  EXPECT_EQ(platform::toUtf16("a\xFFz"), u"a\uFFFDz");
  // A high surrogate with no low one after it; the final 0 ends the string.
  const char16_t lone[] = {u'x', 0xD800, 0};
  EXPECT_FALSE(platform::toUtf8Strict(lone).has_value());
  EXPECT_EQ(platform::toUtf8(lone), "x\xEF\xBF\xBD");
}

TEST(Text, TrimTakesOnlyTheGivenBlanksAtEitherEnd) {
  // With kBlanks the trailing \n stops the trim at once, so the space before \r\n stays.
  const struct {
    std::string_view text, blank, trimmed;
  } cases[] = {
      {" \t a b \r\n", platform::kWhiteSpace, "a b"},
      {" \t a b \r\n", platform::kBlanks, "a b \r\n"},
      {"\v\f", platform::kWhiteSpace, ""},
      {"", platform::kBlanks, ""},
      {"x", platform::kBlanks, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::trim(c.text, c.blank), c.trimmed) << c.text;
}

TEST(Bstr, LayoutHasBytePrefixAndTwoZeroBytes) {
  BSTR text = SysAllocString(u"abc");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(SysStringByteLen(text), 6u);
  EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(text)[-1], 6u);
  EXPECT_EQ(text[3], 0);
  SysFreeString(text);

  // Three bytes hold one whole two-byte character, so the character length rounds down to 1 while
  // the byte length stays 3.
  BSTR odd = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  SysFreeString(odd);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

// Straight from UTF-8: ASCII, text that turns non-ASCII part way, invalid bytes (replaced as
// toUtf16 replaces them) and the empty text, each with the layout above.
TEST(Bstr, FromUtf8AsToUtf16Converts) {
  // The second text becomes 3 + 1 + 2 + 1 = 7 UTF-16 units, as its four-byte character needs a
  // surrogate pair, so its prefix is 14.
  const std::string texts[] = {"Base64+/=", "abc\xE7\x8E\x8B\xF0\x9F\x98\x80z", "ab\xFF", ""};
  for (const auto& utf8 : texts) {
    const platform::UniqueBstr text(platform::allocBstrFromUtf8(utf8));
    // Holds for the empty text too, which must give an allocated BSTR of length 0, not null.
    ASSERT_NE(text, nullptr);
    const std::u16string expected = platform::toUtf16(utf8);
    EXPECT_EQ(std::u16string(text.get(), SysStringLen(text.get())), expected);
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(text.get())[-1], expected.size() * 2);
    EXPECT_EQ(text.get()[expected.size()], 0);
  }
}

}  // namespace
