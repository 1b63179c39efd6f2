/*
 * Drives AgentLog through its logging calls and checks what it stores, what it tells a view and
 * what it copies to standard error. Tests about stored lines take a log with a fixed clock, so the
 * stamp is known, and compare either the raw UTF-16 lines or the entries that loggedEntries strips
 * of stamp and line break. Tests about standard error choose the mirror and put endStartUp where
 * start-up should end, then compare the captured output with the lines the log still holds. Where
 * pacing matters, the test passes its own millisecond counter and moves it by hand, so no test
 * waits for real time.
 */
#include "agent/log/agent_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>

#include "agent/request/bridge_request.h"
#include "log_capture.h"

namespace agent {
namespace {

using testing::fixedClockLog;
using testing::kFixedStamp;
using testing::loggedEntries;

TEST(AgentLog, FormatsEachLineKind) {
  struct Case {
    const char* name;
    std::function<void(AgentLog&)> log;
    std::string line;
  };
  // Numbers appear in decimal and then as eight hexadecimal digits of their 32-bit pattern, so -1
  // gives 0xFFFFFFFF and INT32_MIN gives 0x80000000. Wide text is given as UTF-16 and expected
  // here as UTF-8 bytes.
  const Case cases[] = {
      {"message", [](AgentLog& l) { l.logMessage("started"); }, " - started"},
      {"information text", [](AgentLog& l) { l.logInfo("port", std::string_view("44312")); },
       " - port = 44312"},
      {"information wide text",
       [](AgentLog& l) { l.logInfo("name", std::u16string_view(u"\u4e2d")); },
       " - name = \xE4\xB8\xAD"},
      {"information number", [](AgentLog& l) { l.logNumber("count", 255); },
       " - count = 255(0x000000FF)"},
      {"negative number", [](AgentLog& l) { l.logNumber("code", -1); }, " - code = -1(0xFFFFFFFF)"},
      {"lowest number", [](AgentLog& l) { l.logNumber("code", INT32_MIN); },
       " - code = -2147483648(0x80000000)"},
      {"error message", [](AgentLog& l) { l.logError("bind failed"); }, " ERROR - bind failed"},
      {"wide error message", [](AgentLog& l) { l.logError(std::u16string_view(u"gone")); },
       " ERROR - gone"},
      {"error text", [](AgentLog& l) { l.logErrorText("file", "a.dll"); }, " ERROR - file = a.dll"},
      {"error number", [](AgentLog& l) { l.logErrorNumber("errno", 98); },
       " ERROR - errno = 98(0x00000062)"},
  };
  for (const auto& c : cases) {
    // A new log for each case, so that exactly one line is expected and a failure can't spill into
    // the next case.
    AgentLog log = fixedClockLog();
    c.log(log);
    ASSERT_EQ(log.logLines().size(), 1u) << c.name;
    // Compares the stored form itself: UTF-16, stamp first, with "\r\n" as part of the line.
    EXPECT_EQ(log.logLines()[0], platform::toUtf16(std::string(kFixedStamp) + c.line + "\r\n"))
        << c.name;
  }
}

TEST(AgentLog, TimestampPadsEveryFieldAndFollowsTheClockLineByLine) {
  // One log, so that each stamp follows the one before: within a second, into the next, a
  // change in another field only, and a field wider than its place.
  struct Case {
    platform::LocalTime time;
    const char16_t* line;
  };
  // The order of the rows matters. From the third to the fourth only the hour changes while minute
  // and second stay 4 and 6, so a stamp reused because the second looks the same would show 03
  // instead of 04. Year 12345 and millisecond 1000 must come out in full, neither cut to their
  // width nor carried over.
  const Case cases[] = {
      {{987, 1, 2, 3, 4, 5, 6}, u"[0987/01/02 03:04:05.006] - x\r\n"},
      {{987, 1, 2, 3, 4, 5, 999}, u"[0987/01/02 03:04:05.999] - x\r\n"},
      {{987, 1, 2, 3, 4, 6, 0}, u"[0987/01/02 03:04:06.000] - x\r\n"},
      {{987, 1, 2, 4, 4, 6, 0}, u"[0987/01/02 04:04:06.000] - x\r\n"},
      {{12345, 1, 2, 4, 4, 6, 1000}, u"[12345/01/02 04:04:06.1000] - x\r\n"},
      {{2027, 12, 31, 23, 59, 59, 10}, u"[2027/12/31 23:59:59.010] - x\r\n"},
  };
  std::size_t next = 0;
  // The clock reads `next` by reference, so advancing the loop also moves the time; `next` has to
  // be declared before the log that uses it.
  AgentLog log([&] { return cases[next].time; });
  log.setKeepLines(100);
  for (; next < std::size(cases); ++next) {
    log.logMessage("x");
    EXPECT_EQ(log.logLines().back(), cases[next].line) << "line " << next;
  }
}

TEST(AgentLog, LongValuesAreNeverCut) {
  AgentLog log = fixedClockLog();
  const std::string value(100000, 'v');
  log.logInfo("big", std::string_view(value));
  // The entry is compared whole, so a value shortened anywhere or marked as shortened would fail.
  EXPECT_EQ(loggedEntries(log)[0], " - big = " + value);
}

TEST(AgentLog, KeepsAtMostKeepLinesPlusOne) {
  struct Case {
    int keepLines;
    int logged;
    std::size_t kept;
  };
  // Past the limit, one line more than keepLines stays: 150 lines with a limit of 100 leave 101,
  // from "49" to "149". A limit of 0 still leaves the newest line, "4" of five, and two lines
  // under a limit of 3 are both kept.
  for (const Case c : {Case{100, 150, 101}, Case{0, 5, 1}, Case{3, 2, 2}}) {
    AgentLog log = fixedClockLog();
    log.setKeepLines(c.keepLines);
    for (int i = 0; i < c.logged; ++i) log.logMessage(std::to_string(i));
    const auto entries = loggedEntries(log);
    ASSERT_EQ(entries.size(), c.kept) << "keepLines " << c.keepLines;
    // The newest lines survive, oldest first.
    EXPECT_EQ(entries.front(), " - " + std::to_string(c.logged - static_cast<int>(c.kept)));
    EXPECT_EQ(entries.back(), " - " + std::to_string(c.logged - 1));
  }
}

TEST(AgentLog, ClearDropsEarlierLinesForGood) {
  AgentLog log = fixedClockLog();
  int changes = 0;
  log.setView([&] { ++changes; });
  log.logMessage("before one");
  log.logMessage("before two");
  EXPECT_TRUE(log.clearEnabled());

  // The two lines above have already notified the view, so the count restarts to measure clear()
  // alone.
  changes = 0;
  log.clear();
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(log.clearEnabled());
  EXPECT_EQ(log.wholeText(), u"");

  log.logMessage("after");
  // One call for the clear and one for the new line: the first line after a clear must reach the
  // view too.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(loggedEntries(log), std::vector<std::string>{" - after"});
  EXPECT_EQ(log.wholeText(), platform::toUtf16(std::string(kFixedStamp) + " - after\r\n"));
  EXPECT_TRUE(log.clearEnabled());
  // A second line shows that the log goes on growing normally after a clear and that the dropped
  // lines don't come back with it.
  log.logMessage("later");
  EXPECT_EQ(loggedEntries(log), (std::vector<std::string>{" - after", " - later"}));
}

// A view tells the lines it shows from those it has not seen by their running numbers, across
// trimming, a change of keepLines and a clear.
TEST(AgentLog, LinesKeepTheirRunningNumbers) {
  AgentLog log = fixedClockLog();
  log.setKeepLines(2);
  // Numbers start at 0. A limit of 2 keeps three lines, so after "0" to "4" the first one held is
  // number 2.
  for (int i = 0; i < 5; ++i) log.logMessage(std::to_string(i));
  EXPECT_EQ(log.firstLineNumber(), 2u);
  EXPECT_EQ(loggedEntries(log).front(), " - 2");
  log.setKeepLines(0);
  // The lower limit is checked after another line is logged: only "5" is left, and it keeps number
  // 5.
  log.logMessage("5");
  EXPECT_EQ(log.firstLineNumber(), 5u);
  log.setKeepLines(10);
  log.logMessage("6");
  // Clearing drops "5" and "6" but doesn't restart the numbering, so the next line is number 7. If
  // it began again at 0, a view could take new lines for ones it already shows.
  log.clear();
  log.logMessage("7");
  EXPECT_EQ(log.firstLineNumber(), 7u);
  EXPECT_EQ(loggedEntries(log), std::vector<std::string>{" - 7"});
}

TEST(AgentLog, WholeTextJoinsLinesInOrder) {
  AgentLog log = fixedClockLog();
  log.logMessage("a");
  log.logError("b");
  const std::string stamp(kFixedStamp);
  EXPECT_EQ(log.wholeText(), platform::toUtf16(stamp + " - a\r\n" + stamp + " ERROR - b\r\n"));
}

TEST(AgentLog, RequestParametersShowOnlyLengths) {
  BridgeRequest request;
  request.params[0].name.appendNarrow("Param1");
  request.params[0].value.appendWide(u"1234");
  // A name without a value is logged as null with length 0.
  request.params[1].name.appendNarrow("Param2");
  request.params[3].name.appendNarrow("Param4");
  // The length counts UTF-16 units: these two characters give 2, though they take six bytes in
  // UTF-8.
  request.params[3].value.appendWide(u"\u4e2d\u6587");
  // A value without a name leaves no line, just like the pairs left empty.
  request.params[5].value.appendWide(u"unnamed");

  AgentLog log = fixedClockLog();
  log.logRequestParameters(request);
  EXPECT_EQ(loggedEntries(log), (std::vector<std::string>{
                                    " - param Param1 = 4(0x00000004)",
                                    " - param Param2 = null(0x00000000)",
                                    " - param Param4 = 2(0x00000002)",
                                }));
}

TEST(AgentLog, StandardErrorGetsStartUpAndErrorsUnlessVerbose) {
  // The same lines in each mode: one during start-up, then a result, a request line with a
  // terminal escape and a line break a page sent, and an error naming such a text.
  const auto logAll = [](AgentLog& log) {
    // Logged before endStartUp, which is why the StartUpAndErrors mirror shows this line although
    // it is no error.
    log.logNumber("Listening on 127.0.0.1, port", 44312);
    log.endStartUp();
    log.logInfo("Result", std::string_view("||0||decrypted secret||"));
    log.logInfo("SSL_read() Data", std::string_view("GET /?a=***\x1b[2J\r\nforged"));
    // The literal is split after \x9b because a hexadecimal escape takes in every hex digit that
    // follows, and the "3" would become part of it.
    log.logErrorText("DllToken",
                     "12\x07\x7f\xc2\x9b"
                     "3 \xe4\xb8\xad");
  };
  const std::string startUp =
      std::string(kFixedStamp) + " - Listening on 127.0.0.1, port = " + "44312(0x0000AD18)\n";
  const std::string result = std::string(kFixedStamp) + " - Result = ||0||decrypted secret||\n";
  // Control characters reach standard error as \xNN, so the escape can't act on a terminal and
  // "forged" can't begin a line of its own.
  const std::string request =
      std::string(kFixedStamp) + " - SSL_read() Data = GET /?a=***\\x1B[2J\\x0D\\x0Aforged\n";
  // The two bytes C2 9B are one control character, U+009B, and show as \x9B, while the printable
  // character after it passes unchanged.
  const std::string error =
      std::string(kFixedStamp) + " ERROR - DllToken = 12\\x07\\x7F\\x9B3 \xe4\xb8\xad\n";
  const struct {
    AgentLog::StderrMirror mirror;
    std::string shown;
  } cases[] = {
      {AgentLog::StderrMirror::Nothing, ""},
      {AgentLog::StderrMirror::StartUpAndErrors, startUp + error},
      {AgentLog::StderrMirror::Everything, startUp + result + request + error},
  };
  for (const auto& c : cases) {
    AgentLog log = fixedClockLog();
    log.setStderrMirror(c.mirror);
    ::testing::internal::CaptureStderr();
    logAll(log);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.shown) << static_cast<int>(c.mirror);
    // The log itself keeps every line as it came.
    ASSERT_EQ(log.logLines().size(), 4u);
    // Index 2 is the request line; the log holds its control characters unescaped.
    EXPECT_NE(platform::toUtf8(log.logLines()[2]).find("\x1b[2J\r\nforged"), std::string::npos);
  }
}

// A page that makes the agent log an error per request cannot flood standard error (which a
// desktop session keeps on disk): after start-up the quiet mirror copies a burst a second and
// then says how many lines only the log holds. The full mirror asked for with --verbose copies
// everything.
TEST(AgentLog, QuietStandardErrorTakesABurstASecond) {
  for (const auto mirror :
       {AgentLog::StderrMirror::StartUpAndErrors, AgentLog::StderrMirror::Everything}) {
    // The log reads this counter by reference as its millisecond clock, separately from the fixed
    // time used for stamps.
    std::uint32_t now = 5000;
    AgentLog log([] { return testing::kFixedTime; }, [&now] { return now; });
    log.setStderrMirror(mirror);
    log.endStartUp();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < AgentLog::kQuietLinesPerSecond + 5; ++i) log.logError("unknown token");
    // At 999 ms the burst's second isn't over, so this error is left out as well, making 5 + 1 =
    // 6. One millisecond later a new second begins, and the notice comes out before the later
    // error.
    now += 999;
    log.logError("unknown token");
    now += 1;
    log.logError("a later error");
    const std::string shown = ::testing::internal::GetCapturedStderr();
    const std::string error = std::string(kFixedStamp) + " ERROR - unknown token\n";
    std::string expected;
    if (mirror == AgentLog::StderrMirror::Everything) {
      for (int i = 0; i < AgentLog::kQuietLinesPerSecond + 6; ++i) expected += error;
    } else {
      for (int i = 0; i < AgentLog::kQuietLinesPerSecond; ++i) expected += error;
      expected += std::string(kFixedStamp) +
                  " - 6 more lines left out of standard error; --verbose shows every line\n";
    }
    expected += std::string(kFixedStamp) + " ERROR - a later error\n";
    EXPECT_EQ(shown, expected) << static_cast<int>(mirror);
    // The burst plus 5, then one, then one more gives 7 above the limit. The notice itself is not
    // stored as a log line.
    EXPECT_EQ(log.logLines().size(), static_cast<std::size_t>(AgentLog::kQuietLinesPerSecond + 7));
  }
}

// Long lines (a page's 60 KB library name) are cut, and a second's burst is bounded in bytes
// too: five seconds of such requests once wrote 6 MB.
TEST(AgentLog, QuietStandardErrorIsBoundedInBytes) {
  std::uint32_t now = 5000;
  AgentLog log([] { return testing::kFixedTime; }, [&now] { return now; });
  log.setStderrMirror(AgentLog::StderrMirror::StartUpAndErrors);
  log.endStartUp();
  // The name starts with a three-byte character, which has to survive the cut in one piece.
  const std::string name = "\xE6\x9C\xAC" + std::string(60 * 1024, 'a');
  ::testing::internal::CaptureStderr();
  for (int second = 0; second < 5; ++second, now += 1000) {
    for (int i = 0; i < AgentLog::kQuietLinesPerSecond; ++i) log.logErrorText("library", name);
  }
  const std::string shown = ::testing::internal::GetCapturedStderr();
  // The 200 bytes a second on top of the budget leave room for what is written besides the counted
  // text, such as the notices.
  EXPECT_LE(shown.size(), 5 * (AgentLog::kQuietBytesPerSecond + 200));
  std::size_t lines = 0;
  for (std::size_t at = 0, end; (end = shown.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = shown.substr(at, end - at);
    EXPECT_LE(line.size(), AgentLog::kQuietLineBytes + 80);
    // Notices about left-out lines are held to the length limit above but not counted as library
    // lines.
    if (line.find(" ERROR - library = ") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(line.find("\xE6\x9C\xAC"), std::string::npos) << "a whole character";
    EXPECT_NE(line.find("more bytes in the log window only)"), std::string::npos);
  }
  EXPECT_GE(lines, 5u) << "some of each second's lines are still shown";
  EXPECT_NE(platform::toUtf8(log.logLines().back()).find(name), std::string::npos)
      << "the log keeps it whole";
}

// The notice never promises lines the log window no longer holds: with a window keeping fewer
// lines than were left out, it says how many the window keeps.
TEST(AgentLog, LeftOutNoticeSaysWhatTheLogWindowKeeps) {
  // A limit of 3 keeps four lines while ten are left out, so the notice has to name 4 rather than
  // suggest that all ten can be found in the window.
  std::uint32_t now = 5000;
  AgentLog log([] { return testing::kFixedTime; }, [&now] { return now; });
  log.setStderrMirror(AgentLog::StderrMirror::StartUpAndErrors);
  log.setView([] {});
  log.setKeepLines(3);
  log.endStartUp();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < AgentLog::kQuietLinesPerSecond + 10; ++i) log.logError("unknown token");
  // The notice is written only when a line arrives in a later second, so the clock moves on and
  // one more error is logged.
  now += 1000;
  log.logError("a later error");
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find(std::string(kFixedStamp) +
                       " - 10 more lines left out of standard error; the log window keeps the "
                       "newest 4\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(log.logLines().size(), 4u);
}

}  // namespace
}  // namespace agent
