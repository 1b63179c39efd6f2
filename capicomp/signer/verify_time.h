#pragma once
// The check time a caller may give a selection: empty, or 14 digits YYYYMMDDhhmmss of local
// time.

#include <ctime>
#include <optional>
#include <string_view>

namespace capicomp {

struct VerifyTime {
  bool valid = false;
  std::optional<std::time_t> checkTime;  // none for the empty text
};

// Invalid for another length, a character that is not a digit, month or day 0, month above
// 12, day above 31, hour above 23, minute or second above 59 (any year passes). A valid time
// is read as local time and converted to UTC.
VerifyTime parseVerifyTime(std::string_view text);

}  // namespace capicomp
