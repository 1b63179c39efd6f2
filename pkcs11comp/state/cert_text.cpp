/*
 * Turns certificate fields into plain text. Names are built entry by entry up to a size limit,
 * with each value passing through entryValue. Times are parsed from their ASN.1 digits into
 * seconds since 1970, which certTimeText shifts by eight hours and formats. In the parser, digits
 * must accept a range before number reads it, because number checks neither length nor characters.
 */
#include "pkcs11comp/state/cert_text.h"

#include <openssl/objects.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace pkcs11comp {
namespace {

constexpr std::int64_t kUtcPlus8 = 8 * 3600;

// Copies a GeneralString of four-byte characters down to one byte each when every
// character fits in its last byte.
std::string_view entryValue(const ASN1_STRING* value, std::string& narrowed) {
  const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(value));
  const std::size_t length = static_cast<std::size_t>(ASN1_STRING_length(value));
  std::string_view whole(data, length);
  // The returned view refers either to the ASN.1 value or to `narrowed`, so it must be used before
  // the next call with the same buffer. The bytes 00 00 00 41 become "A"; a single character that
  // needs more than its last byte leaves the whole value as stored.
  if (ASN1_STRING_type(value) != V_ASN1_GENERALSTRING || length % 4 != 0) return whole;
  narrowed.clear();
  for (std::size_t i = 0; i < length; i += 4) {
    if (data[i] || data[i + 1] || data[i + 2]) return whole;
    narrowed += data[i + 3];
  }
  return narrowed;
}

// False also when the range runs past the end of the text, which lets the caller probe for
// optional digits.
bool digits(std::string_view text, std::size_t from, std::size_t count) {
  if (text.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

int number(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

std::string hexText(std::span<const unsigned char> data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char byte : data) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

std::string nameText(const X509_NAME* name) {
  std::string text;
  if (!name) return text;
  std::string narrowed;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    std::string shortName;
    const int nid = OBJ_obj2nid(object);
    if (nid != NID_undef) {
      shortName = OBJ_nid2sn(nid);
    } else {
      // The first call only measures. The returned length leaves out the terminator, so the buffer
      // gets one byte more for the second call and is trimmed afterwards.
      const int length = OBJ_obj2txt(nullptr, 0, object, 1);
      if (length <= 0) break;
      shortName.resize(static_cast<std::size_t>(length) + 1);
      OBJ_obj2txt(shortName.data(), length + 1, object, 1);
      shortName.resize(static_cast<std::size_t>(length));
    }
    const std::string_view value = entryValue(X509_NAME_ENTRY_get_data(entry), narrowed);
    // Counts the comma, needed from the second entry on, and the equals sign. After "C=TW", adding
    // "O=Example" costs 1 + 1 + 1 + 7 = 10 bytes. The limit is tested before appending, so an
    // entry is never cut in the middle.
    const std::size_t added = (text.empty() ? 0 : 1) + shortName.size() + 1 + value.size();
    if (text.size() + added > kMaxNameTextBytes) break;
    if (!text.empty()) text += ',';
    text += shortName;
    text += '=';
    text += value;
  }
  return text;
}

std::optional<std::int64_t> certTimeSeconds(const ASN1_TIME* time) {
  if (!time) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                              static_cast<std::size_t>(ASN1_STRING_length(time)));
  int year;
  std::size_t pos;
  if (ASN1_STRING_type(time) == V_ASN1_UTCTIME) {
    // The shortest form is YYMMDDhhmmZ with 11 characters, the longest YYMMDDhhmmss+hhmm with 17.
    if (text.size() < 11 || text.size() > 17 || !digits(text, 0, 2)) return std::nullopt;
    const int yy = number(text, 0, 2);
    // 49 becomes 2049 and 50 becomes 1950.
    year = yy < 50 ? 2000 + yy : 1900 + yy;
    pos = 2;
  } else if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) {
    if (text.size() < 13 || !digits(text, 0, 4)) return std::nullopt;
    year = number(text, 0, 4);
    pos = 4;
  } else {
    return std::nullopt;
  }
  // Month, day, hour and minute, two digits each, follow the year in both forms.
  if (!digits(text, pos, 8)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = number(text, pos, 2) - 1;
  tm.tm_mday = number(text, pos + 2, 2);
  tm.tm_hour = number(text, pos + 4, 2);
  tm.tm_min = number(text, pos + 6, 2);
  pos += 8;
  // Without seconds the field keeps the zero it was initialised with.
  if (digits(text, pos, 2)) tm.tm_sec = number(text, pos, 2);
  // Month 00 has become -1 by now and is rejected here. Second 60 is let through for leap seconds.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(timegm(&tm));
}

std::string certTimeText(const ASN1_TIME* time) {
  // The offset is added first and the sum is then split as if it were UTC, so the local zone
  // setting plays no part.
  const std::time_t local = static_cast<std::time_t>(certTimeSeconds(time).value_or(0) + kUtcPlus8);
  std::tm tm{};
  gmtime_r(&local, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

}  // namespace pkcs11comp
