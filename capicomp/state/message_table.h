#pragma once
// The result codes' message texts in the component's three languages. Texts are UTF-8.

#include <cstdint>
#include <string>
#include <vector>

namespace capicomp {

inline constexpr int kLanguageEnglish = 437;
inline constexpr int kLanguageSimplifiedChinese = 936;

// The text for `code` in the column that `language` selects (437 English, 936 Simplified
// Chinese, anything else Traditional Chinese), formatted with the code; a code without a row
// in that column gets the column's "Undefined" text.
std::string formatMessage(std::int32_t code, int language);

// Every code that has a row in either table, in increasing order.
std::vector<std::int32_t> tabledMessageCodes();

// The same from the older Traditional Chinese table that the second build reports.
std::string formatLegacyMessage(std::int32_t code);

}  // namespace capicomp
