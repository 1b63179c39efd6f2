#include "agent/log/agent_log.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "agent/request/bridge_request.h"
#include "platform/text.h"

namespace agent {
namespace {

// "%d(0x%08X)", written by hand: a call logs several numbers.
std::string numberText(std::int32_t number) {
  char buffer[32];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  end = std::copy_n("(0x", 3, end);
  const auto bits = static_cast<std::uint32_t>(number);
  for (int shift = 28; shift >= 0; shift -= 4) *end++ = "0123456789ABCDEF"[(bits >> shift) & 15];
  *end++ = ')';
  return std::string(buffer, end);
}

// `value` in `digits` decimal digits, zero-padded, at `out`; `value` has at most that many.
void putDigits(char* out, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

// A narrow line as the view holds it; lines are ASCII but for text a page or a certificate
// brought, so the general conversion runs only for those.
std::u16string wideLine(std::string_view narrowLine) {
  if (std::all_of(narrowLine.begin(), narrowLine.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::u16string(narrowLine.begin(), narrowLine.end());
  }
  return platform::toUtf16(narrowLine);
}

// `line` with control characters shown as \xNN, so that text a page sent cannot move a
// terminal's cursor or forge a line: ASCII controls, DEL, and the C1 controls of UTF-8.
std::string escapedControls(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    // U+0080 to U+009F are encoded as 0xC2 and a second byte of 0x80 to 0x9F. C2 85 is therefore
    // escaped as \x85, while C2 A0 passes unchanged.
    const bool c1 = c == 0xC2 && i + 1 < line.size() &&
                    static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(line[i + 1]) <= 0x9F;
    if (c >= 0x20 && c != 0x7F && !c1) {
      out.push_back(line[i]);
      continue;
    }
    // The extra increment consumes the second byte of a C1 pair, which would otherwise be copied
    // out on its own.
    const unsigned value = c1 ? static_cast<unsigned char>(line[++i]) : c;
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", value);
    out.append(escape);
  }
  return out;
}

// Cuts `text` after AgentLog::kQuietLineBytes, at the start of a character, and says how much
// is left out.
void cutForQuietMirror(std::string& text) {
  if (text.size() <= AgentLog::kQuietLineBytes) return;
  // The early return makes text[cut] a valid index. Stepping back over continuation bytes
  // (10xxxxxx) keeps a character whole: a limit on the third byte of one moves back by two.
  std::size_t cut = AgentLog::kQuietLineBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const std::size_t leftOut = text.size() - cut;
  text.resize(cut);
  text += "... (" + std::to_string(leftOut) + " more bytes in the log window only)";
}

}  // namespace

AgentLog::AgentLog(Clock clock, Ticks ticks) : clock_(std::move(clock)), ticks_(std::move(ticks)) {}

// "[%04d/%02d/%02d %02d:%02d:%02d.%03d]" followed by `separator`; the part up to the second is
// written once a second, as long as every field fits its width.
std::string AgentLog::stamp(std::string_view separator) const {
  const platform::LocalTime t = clock_();
  const auto within = [](int value, int last) { return value >= 0 && value <= last; };
  if (!within(t.year, 9999) || !within(t.month, 99) || !within(t.day, 99) ||
      !within(t.hour, 99) || !within(t.minute, 99) || !within(t.second, 99) ||
      !within(t.millisecond, 999)) {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "[%04d/%02d/%02d %02d:%02d:%02d.%03d]", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    return std::string(buffer).append(separator);
  }
  if (!stampSecond_ || stampSecond_->year != t.year || stampSecond_->month != t.month ||
      stampSecond_->day != t.day || stampSecond_->hour != t.hour ||
      stampSecond_->minute != t.minute || stampSecond_->second != t.second) {
    std::memcpy(stampToSecond_, "[0000/00/00 00:00:00.", kStampToSecondSize);
    putDigits(stampToSecond_ + 1, t.year, 4);
    putDigits(stampToSecond_ + 6, t.month, 2);
    putDigits(stampToSecond_ + 9, t.day, 2);
    putDigits(stampToSecond_ + 12, t.hour, 2);
    putDigits(stampToSecond_ + 15, t.minute, 2);
    putDigits(stampToSecond_ + 18, t.second, 2);
    stampSecond_ = t;
  }
  char millisecond[4] = {'0', '0', '0', ']'};
  putDigits(millisecond, t.millisecond, 3);
  std::string out;
  out.reserve(kStampToSecondSize + sizeof millisecond + separator.size() + 64);
  return out.append(stampToSecond_, kStampToSecondSize)
      .append(millisecond, sizeof millisecond)
      .append(separator);
}

void AgentLog::logMessage(std::string_view text) {
  appendLogLine(stamp(" - ").append(text).append("\r\n"));
}

void AgentLog::logInfo(std::string_view label, std::string_view value) {
  appendLogLine(stamp(" - ").append(label).append(" = ").append(value).append("\r\n"));
}

void AgentLog::logInfo(std::string_view label, std::u16string_view value) {
  logInfo(label, platform::toUtf8(value));
}

void AgentLog::logNumber(std::string_view label, std::int32_t number) {
  logInfo(label, numberText(number));
}

// Passes the error flag without the ERROR mark, so the quiet mirror still shows a notice after
// start-up.
void AgentLog::logNotice(std::string_view text) {
  appendLine(stamp(" - ").append(text).append("\r\n"), true);
}

void AgentLog::logError(std::string_view text) {
  appendLine(stamp(" ERROR - ").append(text).append("\r\n"), true);
}

void AgentLog::logError(std::u16string_view text) { logError(platform::toUtf8(text)); }

void AgentLog::logErrorText(std::string_view label, std::string_view value) {
  appendLine(stamp(" ERROR - ").append(label).append(" = ").append(value).append("\r\n"), true);
}

void AgentLog::logErrorNumber(std::string_view label, std::int32_t number) {
  logErrorText(label, numberText(number));
}

void AgentLog::logRequestParameters(const BridgeRequest& request) {
  for (const ParameterPair& pair : request.params) {
    if (pair.name.empty()) continue;
    const std::string label = "param " + std::string(pair.name.narrowView());
    if (pair.value.empty()) {
      logInfo(label, std::string_view("null(0x00000000)"));
    } else {
      // Logs the value's length, never its content: a five-unit value appears as 5(0x00000005).
      logNumber(label, static_cast<std::int32_t>(pair.value.wideView().size()));
    }
  }
}

void AgentLog::appendLogLine(std::string_view narrowLine) { appendLine(narrowLine, false); }

void AgentLog::mirror(std::string_view narrowLine, bool error) {
  const bool shown = stderrMirror_ == StderrMirror::Everything ||
                     (stderrMirror_ == StderrMirror::StartUpAndErrors && (startingUp_ || error));
  if (!shown) return;
  // Must come before escaping, which would turn the line end into \x0D\x0A.
  if (narrowLine.ends_with("\r\n")) narrowLine.remove_suffix(2);
  std::string text = escapedControls(narrowLine);
  if (stderrMirror_ == StderrMirror::StartUpAndErrors && !startingUp_) {
    const std::uint32_t now = ticks_();
    // A window opens with the first shown line at least 1000 ms after the last one opened: after
    // 5000, a line at 5999 still counts there and one at 6000 starts anew. The notice about
    // left-out lines waits for that line and counts towards neither limit.
    if (now - mirrorWindowStart_ >= 1000) {
      if (mirrorLeftOut_ > 0) {
        writeToStandardError(stamp(" - ") + leftOutNotice(mirrorLeftOut_));
      }
      mirrorWindowStart_ = now;
      mirrorWindowLines_ = 0;
      mirrorWindowBytes_ = 0;
      mirrorLeftOut_ = 0;
    }
    // Cutting first means the byte budget is charged for the shortened text, its note included.
    cutForQuietMirror(text);
    if (mirrorWindowLines_ == kQuietLinesPerSecond ||
        mirrorWindowBytes_ + text.size() > kQuietBytesPerSecond) {
      ++mirrorLeftOut_;
      return;
    }
    ++mirrorWindowLines_;
    mirrorWindowBytes_ += text.size();
  }
  writeToStandardError(text);
}

// The window holds only the newest keepLines + 1 lines, which may be fewer than those left out.
std::string AgentLog::leftOutNotice(int leftOut) const {
  const std::string count = std::to_string(leftOut) + " more lines left out of standard error; ";
  if (!view_) return count + "--verbose shows every line";
  return count + "the log window keeps the newest " + std::to_string(keepLines_ + 1);
}

void AgentLog::writeToStandardError(std::string_view text) {
  std::string out(text);
  out.push_back('\n');
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, out.data(), out.size());
}

void AgentLog::appendLine(std::string_view narrowLine, bool error) {
  mirror(narrowLine, error);
  const std::size_t kept = clearEnabled_ ? static_cast<std::size_t>(keepLines_) : 0;
  if (logLines_.size() > kept) {
    const std::size_t dropped = logLines_.size() - kept;
    logLines_.erase(logLines_.begin(), logLines_.begin() + static_cast<std::ptrdiff_t>(dropped));
    firstLineNumber_ += dropped;
  }
  logLines_.push_back(wideLine(narrowLine));
  clearEnabled_ = true;
  publish();
}

void AgentLog::clear() {
  // Only hides the lines; the next appendLine erases them and sets the flag again.
  clearEnabled_ = false;
  publish();
}

std::u16string AgentLog::wholeText() const {
  std::u16string text;
  if (!clearEnabled_) return text;
  for (const auto& line : logLines_) text += line;
  return text;
}

void AgentLog::setView(View view) {
  view_ = std::move(view);
  // Lets a newly set view show the lines logged before it existed.
  publish();
}

void AgentLog::publish() const {
  if (view_) view_();
}

}  // namespace agent
