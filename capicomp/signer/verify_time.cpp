/*
 * Turns a caller's 14-digit local time into a time_t or reports it invalid; an empty text is valid
 * but carries no time.
 */
#include "capicomp/signer/verify_time.h"

namespace capicomp {
namespace {

int number(std::string_view digits) {
  int value = 0;
  // At most four digits arrive, already checked by the caller, so the value stays within 9999 and
  // cannot overflow.
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

VerifyTime parseVerifyTime(std::string_view text) {
  if (text.empty()) return {true, std::nullopt};
  if (text.size() != 14) return {};
  for (const char c : text) {
    if (c < '0' || c > '9') return {};
  }
  const int month = number(text.substr(4, 2)), day = number(text.substr(6, 2));
  const int hour = number(text.substr(8, 2)), minute = number(text.substr(10, 2));
  const int second = number(text.substr(12, 2));
  // A month or day of 0 names no date at all.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return {};
  }
  std::tm local{};
  local.tm_year = number(text.substr(0, 4)) - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // With -1, mktime works out for itself whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  return {true, std::mktime(&local)};
}

}  // namespace capicomp
