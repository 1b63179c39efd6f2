#pragma once
// The agent's in-memory trace. A view (the log window) is told of each change and reads the
// lines it shows from here. Standard error, which a desktop session keeps on disk, gets a
// mirror of the lines: by default only those of start-up and errors, since other lines carry
// results such as decrypted or signed data; with control characters escaped, since some lines
// carry text a page sent; and after start-up at most a few lines and kilobytes a second, each
// line cut short, since a page can make the agent log an error per request, with a name as
// long as a request may be.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace agent {

struct BridgeRequest;

class AgentLog {
 public:
  enum class StderrMirror {
    Nothing,
    StartUpAndErrors,  // every line until endStartUp(), then error lines only
    Everything,
  };

  using Clock = std::function<platform::LocalTime()>;
  using Ticks = std::function<std::uint32_t()>;
  // Told after every change (a line logged, Clear pressed). A call logs several lines, so a
  // view only takes note here and reads logLines() when it draws.
  using View = std::function<void()>;

  explicit AgentLog(Clock clock = platform::localTimeNow, Ticks ticks = platform::tickCount);

  // After start-up, the quiet mirror copies at most this many lines and bytes in a second and
  // then says how many lines it left out; it cuts each line after kQuietLineBytes.
  static constexpr int kQuietLinesPerSecond = 20;
  static constexpr std::size_t kQuietBytesPerSecond = 16 * 1024;
  static constexpr std::size_t kQuietLineBytes = 1024;

  void logMessage(std::string_view text);
  // A message that standard error gets after start-up too, as it gets errors: why the agent
  // ends or restarts.
  void logNotice(std::string_view text);
  void logInfo(std::string_view label, std::string_view value);
  void logInfo(std::string_view label, std::u16string_view value);
  void logNumber(std::string_view label, std::int32_t number);
  void logError(std::string_view text);
  void logError(std::u16string_view text);
  void logErrorText(std::string_view label, std::string_view value);
  void logErrorNumber(std::string_view label, std::int32_t number);
  // The nine parameters by name: an empty value as "null(0x00000000)", any other by its
  // length in characters. Values themselves are never logged.
  void logRequestParameters(const BridgeRequest& request);

  // The sink: trims to keepLines old lines (all of them while a clear is pending), then
  // appends, so at most keepLines + 1 lines are held.
  void appendLogLine(std::string_view narrowLine);

  // The Clear button: the view empties at once; held lines are dropped by the next line.
  void clear();
  // The Copy button's text: everything the view shows.
  std::u16string wholeText() const;

  // Oldest first; a deque, so that dropping the oldest line costs the same whatever keepLines.
  const std::deque<std::u16string>& logLines() const { return logLines_; }
  // The running number of logLines().front(): lines are numbered from 0 as they are logged,
  // so a view can tell which of the lines it shows are gone and which are new.
  std::uint64_t firstLineNumber() const { return firstLineNumber_; }
  // False while a clear is pending: the view shows nothing, whatever logLines() holds.
  bool clearEnabled() const { return clearEnabled_; }
  int keepLines() const { return keepLines_; }
  void setKeepLines(int lines) { keepLines_ = lines < 0 ? 0 : lines; }
  void setView(View view);
  void setStderrMirror(StderrMirror mirror) { stderrMirror_ = mirror; }
  // Start-up is over: from now on StartUpAndErrors mirrors error lines only.
  void endStartUp() { startingUp_ = false; }

 private:
  std::string stamp(std::string_view separator) const;
  void publish() const;
  void mirror(std::string_view narrowLine, bool error);
  std::string leftOutNotice(int leftOut) const;
  static void writeToStandardError(std::string_view text);
  void appendLine(std::string_view narrowLine, bool error);

  Clock clock_;
  Ticks ticks_;
  // The stamp up to its second ("[yyyy/MM/dd hh:mm:ss.") and the time it was written for.
  static constexpr std::size_t kStampToSecondSize = 21;
  mutable std::optional<platform::LocalTime> stampSecond_;
  mutable char stampToSecond_[kStampToSecondSize] = {};
  View view_;
  std::deque<std::u16string> logLines_;
  std::uint64_t firstLineNumber_ = 0;
  int keepLines_ = 100;
  bool clearEnabled_ = true;
  StderrMirror stderrMirror_ = StderrMirror::Nothing;
  bool startingUp_ = true;
  std::uint32_t mirrorWindowStart_ = 0;
  int mirrorWindowLines_ = 0;
  std::size_t mirrorWindowBytes_ = 0;
  int mirrorLeftOut_ = 0;
};

}  // namespace agent
