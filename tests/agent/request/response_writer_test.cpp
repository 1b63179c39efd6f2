/*
 * Exercises writeResponse and writeTextResponse against a FakeConnection that records each chunk
 * and holds timers and writable waiters until the test steps it. The bytes on the wire are
 * compared with a response built here from a fixed header block, a length and a body framed as
 * ||code||text||. The same calls fill an AgentLog, whose entries are checked beside the wire. Long
 * responses need the connection driven on, by step() or runUntilIdle(), before their remaining
 * chunks and closing total appear.
 */
#include "agent/listener/response_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_connection.h"
#include "log_capture.h"

namespace agent {
namespace {

using testing::FakeConnection;
using testing::fixedClockLog;
using testing::loggedEntries;

// Stops after Content-Type with no blank line, because the length, and for a kept connection one
// more line, must still follow.
const std::string kHeader =
    "HTTP/1.0 200 OK\r\n"
    "Server: Apache/2.0.61 (Unix)\r\n"
    "Access-Control-Allow-Origin: * \r\n"
    "Access-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
    "Access-Control-Allow-Headers: X-PINGOTHER\r\n"
    "Content-Type: text/plain\r\n";

const std::string kTooLarge = "Data larger than 32768, stop display since performance issue";

// The length counts the bytes of the whole framed body, not the text alone: "||0||abc||" gives
// Content-Length: 10.
std::string responseFor(const std::string& body) {
  return kHeader + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Decimal, then at least eight upper-case hex digits: 16384 becomes 16384(0x00004000).
std::string numberValue(std::size_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%zu(0x%08zX)", n, n);
  return buffer;
}

TEST(ResponseWriter, ExactBytesOnTheWire) {
  // Other sizes rest on this one: 239 plus 16 for "Content-Length: ", five digits and four
  // line-end bytes make the 264 header bytes that text40000 subtracts.
  ASSERT_EQ(kHeader.size(), 239u);
  struct Case {
    const char* name;
    std::int32_t code;
    std::u16string text;
    std::string body;
  };
  // Empty text is sent as the word null. The two Chinese characters take six UTF-8 bytes, so that
  // body is 5 + 6 + 2 = 13 bytes long, where counting UTF-16 units would give 9.
  const Case cases[] = {
      {"result text", 0, u"abc", "||0||abc||"},
      {"empty text", -1, u"", "||-1||null||"},
      {"UTF-8 counted in bytes", 0, u"\u4e2d\u6587", "||0||\xE4\xB8\xAD\xE6\x96\x87||"},
      {"separators in the text are not escaped", 7, u"a||b", "||7||a||b||"},
  };
  for (const auto& c : cases) {
    FakeConnection connection;
    AgentLog log = fixedClockLog();
    writeTextResponse(&connection, log, c.code, c.text);
    EXPECT_EQ(connection.wire, responseFor(c.body)) << c.name;
    EXPECT_TRUE(connection.idle()) << c.name;
  }
  // A connection kept for the next request says so in one line between the unchanged block
  // and the length.
  FakeConnection kept;
  // Must be set before the write, since the header goes out during the call.
  kept.keepAlive = true;
  AgentLog log = fixedClockLog();
  writeResponse(&kept, log, 0, "abc");
  EXPECT_EQ(kept.wire, kHeader + "Connection: keep-alive\r\nContent-Length: 10\r\n\r\n||0||abc||");

  FakeConnection connection;
  writeResponse(&connection, log, 0, "abc");
  EXPECT_NE(connection.wire.find("\r\nContent-Length: 10\r\n\r\n||0||abc||"), std::string::npos);
  EXPECT_TRUE(connection.wire.ends_with("||0||abc||"));
}

TEST(ResponseWriter, LogsResultResponseAndTotals) {
  FakeConnection connection;
  AgentLog log = fixedClockLog();
  writeResponse(&connection, log, 0, "abc");
  const std::string response = responseFor("||0||abc||");
  // The order matters too: body, full response, its length, then the total taken by the transport.
  // The last two agree here because the response fits in one chunk.
  EXPECT_EQ(loggedEntries(log),
            (std::vector<std::string>{
                " - Result = ||0||abc||",
                " - SSL Result = " + response,
                " - SSL_write length = " + numberValue(response.size()),
                " - SSL_write() totally writen (Bytes) = " + numberValue(response.size()),
            }));
}

TEST(ResponseWriter, DisplayLimitAppliesToTheLogOnly) {
  struct Case {
    std::size_t bodySize;
    bool bodyShown;
  };
  // The limit is inclusive and applies to each log entry by itself. A body of 32768 bytes is still
  // shown, but the response around it has 264 more bytes and is replaced in both cases, while the
  // wire carries everything.
  for (const Case c : {Case{32768, true}, Case{32769, false}}) {
    const std::string text(c.bodySize - 7, 'x');  // "||0||" + text + "||"
    const std::string body = "||0||" + text + "||";
    FakeConnection connection;
    AgentLog log = fixedClockLog();
    writeResponse(&connection, log, 0, text);
    connection.runUntilIdle();

    const auto entries = loggedEntries(log);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], c.bodyShown ? " - Result = " + body : " - " + kTooLarge);
    EXPECT_EQ(entries[1], " - SSL Result = " + kTooLarge);
    EXPECT_EQ(connection.wire, responseFor(body));
  }
}

// A response of exactly 40000 bytes: 264 header bytes (a five-digit length) and the body.
std::string text40000() { return std::string(40000 - 264 - 7, 'r'); }

// 40000 bytes split into 16384 + 16384 + 7232, so two pauses separate three writes.
TEST(ResponseWriter, PacedChunksOfAtMost16384Bytes) {
  FakeConnection connection;
  AgentLog log = fixedClockLog();
  writeResponse(&connection, log, 0, text40000());

  // The first chunk goes out at once; each further one waits for its 10 ms pause.
  ASSERT_EQ(connection.writtenSizes, std::vector<std::size_t>{16384});
  ASSERT_EQ(connection.timers.size(), 1u);
  EXPECT_EQ(connection.timers[0].milliseconds, 10u);
  EXPECT_EQ(loggedEntries(log).size(), 3u) << "the total is logged when the response is done";

  connection.step();
  EXPECT_EQ(connection.writtenSizes, (std::vector<std::size_t>{16384, 16384}));
  connection.step();
  EXPECT_EQ(connection.writtenSizes, (std::vector<std::size_t>{16384, 16384, 7232}));
  EXPECT_TRUE(connection.idle()) << "no pause after the last chunk";

  EXPECT_EQ(connection.wire, responseFor("||0||" + text40000() + "||"));
  EXPECT_EQ(loggedEntries(log).back(),
            " - SSL_write() totally writen (Bytes) = " + numberValue(40000));
}

TEST(ResponseWriter, BlockedChunkIsOfferedAgainNotDropped) {
  FakeConnection connection;
  // The script covers the first three offers; later ones are expected to succeed.
  connection.script = {WriteResult::Written, WriteResult::WouldBlock, WriteResult::WouldBlock};
  AgentLog log = fixedClockLog();
  writeResponse(&connection, log, 0, text40000());

  connection.step();  // the pause; the second chunk would block
  // A blocked chunk waits for the connection to become writable instead of for a timer, so only
  // one of the two is pending.
  ASSERT_EQ(connection.writableWaiters.size(), 1u);
  EXPECT_TRUE(connection.timers.empty());
  connection.runUntilIdle();

  // Five offers for three chunks: the first, the second three times (blocked twice, then taken),
  // and the last.
  ASSERT_EQ(connection.offered.size(), 5u);
  EXPECT_EQ(connection.offered[1], connection.offered[2]);
  EXPECT_EQ(connection.offered[2], connection.offered[3]);
  EXPECT_EQ(connection.wire, responseFor("||0||" + text40000() + "||"));
  EXPECT_EQ(loggedEntries(log).back(),
            " - SSL_write() totally writen (Bytes) = " + numberValue(40000));
}

TEST(ResponseWriter, FailedTransportEndsTheResponseWithWhatWasTaken) {
  FakeConnection connection;
  connection.script = {WriteResult::Written, WriteResult::Failed};
  AgentLog log = fixedClockLog();
  writeResponse(&connection, log, 0, text40000());
  connection.runUntilIdle();

  // The third chunk is never offered after the failure. The total still gets logged, with only the
  // 16384 bytes taken before it, and the response leaves the queue.
  EXPECT_EQ(connection.offered.size(), 2u);
  EXPECT_EQ(loggedEntries(log).back(),
            " - SSL_write() totally writen (Bytes) = " + numberValue(16384));
  EXPECT_TRUE(connection.outgoingResponses().empty());
}

TEST(ResponseWriter, ResponsesOnOneConnectionGoOutInOrder) {
  FakeConnection connection;
  AgentLog log = fixedClockLog();
  writeResponse(&connection, log, 0, text40000());
  writeResponse(&connection, log, 0, "second");
  // Starting the second response early would mix its bytes into the body of the first.
  EXPECT_EQ(connection.writtenSizes.size(), 1u) << "the second waits for the first";

  connection.runUntilIdle();
  EXPECT_EQ(connection.wire,
            responseFor("||0||" + text40000() + "||") + responseFor("||0||second||"));

  // Another response after the queue ran dry goes out at once again.
  writeResponse(&connection, log, 0, "third");
  EXPECT_TRUE(connection.wire.ends_with(responseFor("||0||third||")));
}

TEST(ResponseWriter, NoConnectionNoWork) {
  AgentLog log = fixedClockLog();
  writeResponse(nullptr, log, 0, "abc");
  writeTextResponse(nullptr, log, 0, u"abc");
  // A null connection returns before anything is logged, in both entry points.
  EXPECT_TRUE(log.logLines().empty());
}

}  // namespace
}  // namespace agent
