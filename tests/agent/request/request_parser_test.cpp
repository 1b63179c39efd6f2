#include "agent/listener/request_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/request/bridge_request.h"
#include "fake_connection.h"
#include "log_capture.h"
#include "recording_router.h"

namespace agent {
namespace {

using testing::FakeConnection;
using testing::fixedClockLog;
using testing::loggedEntries;
using testing::RecordingRouter;
using testing::RoutedRequest;

// The answer to a request that names no usable method; it is made by the parser, without asking
// the router.
constexpr std::string_view kCgiContentErrorBody = "||-1||CGI content error||";

TEST(FindRequestLine, TakesTheFirstGetOrPostLineCutBeforeHttp) {
  struct Case {
    const char* name;
    std::string received;
    std::optional<std::string> line;
  };
  // A method counts only at the start of a line, so "X: GET /" is passed over, and the cut also
  // removes the blank before "HTTP/". The texts with a NUL are built with an explicit length,
  // since a plain literal would end at that byte.
  const Case cases[] = {
      {"get", "GET /?InitDLL=a.dll HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET /?InitDLL=a.dll"},
      {"post with headers and a body",
       "\r\n\r\nPOST /x?ExecMethod=F HTTP/1.0\r\nContent-Length: 15\r\n\r\nGET /?InitDLL=b",
       "POST /x?ExecMethod=F"},
      {"after other lines, LF only", "Host: h\nX: GET /\nGET /?a=1 HTTP/1.1\n", "GET /?a=1"},
      {"cut at the first HTTP/", "GET /?a HTTP/1.1 HTTP/1.0", "GET /?a"},
      {"no version", "GET /?a", "GET /?a"},
      {"text ends at NUL", std::string("GET /?a=1\0GET /?b", 17), "GET /?a=1"},
      {"empty", "", std::nullopt},
      {"preflight", "OPTIONS /?InitDLL=a.dll HTTP/1.1\r\nOrigin: x\r\n\r\n", std::nullopt},
      {"case-sensitive method", "get /?InitDLL=a.dll HTTP/1.1\r\n", std::nullopt},
      {"method without its space", "GET\r\nPOST\r\nGETX /", std::nullopt},
      {"NUL before the line", std::string("\0GET /?a", 8), std::nullopt},
  };
  for (const auto& c : cases) {
    // A new log for each case, because findRequestLine logs the line it finds, masked, and must
    // log nothing when it finds none.
    AgentLog log = fixedClockLog();
    const TypedBuffer line = findRequestLine(c.received, log);
    if (c.line) {
      EXPECT_EQ(line.tag(), TypedBuffer::Narrow) << c.name;
      EXPECT_EQ(line.narrowView(), *c.line) << c.name;
      EXPECT_EQ(loggedEntries(log),
                std::vector<std::string>{" - SSL_read() Data = " + maskQueryValues(*c.line)})
          << c.name;
    } else {
      EXPECT_EQ(line.tag(), TypedBuffer::Empty) << c.name;
      EXPECT_TRUE(log.logLines().empty()) << c.name;
    }
  }
}

TEST(MaskQueryValues, HidesEveryValueKeepsKeysAndSeparators) {
  // A value runs from the first "=" of its item to the next "&", so "c=x=y" becomes a single
  // "***", while items without "=" and empty items stay as they are. Masking starts after the "?":
  // in the Referer, "p=q" belongs to the path and is kept, but "r=s" is hidden.
  const std::pair<std::string, std::string> cases[] = {
      {"GET /path?a=1&b=two", "GET /path?a=***&b=***"},
      {"GET /?a&b=&&c=x=y", "GET /?a&b=***&&c=***"},
      // an "=" in the path is not a value; the version after the query is not one either
      {"GET /a=b/?InitDLL=x&Param1=y HTTP/1.1", "GET /a=b/?InitDLL=***&Param1=*** HTTP/1.1"},
      {"GET /?Param1=a b&c=d HTTP/1.1", "GET /?Param1=***&c=*** HTTP/1.1"},
      // credential headers lose their whole value, in any case of their name; others keep it
      {"GET /?a=1 HTTP/1.1\r\nCookie: s=secret; t=2\r\nauthorization: Basic dTpw\r\n"
       "Proxy-Authorization: Bearer x\r\nX-Note: k=v\r\nReferer: https://h/p=q?r=s\r\n\r\n",
       "GET /?a=*** HTTP/1.1\r\nCookie: ***\r\nauthorization: ***\r\n"
       "Proxy-Authorization: ***\r\nX-Note: k=v\r\nReferer: https://h/p=q?r=***\r\n\r\n"},
      {"Cookies: a=b", "Cookies: a=b"},
      {"no query", "no query"},
      {"", ""},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(maskQueryValues(text), masked) << text;
}

// Values with the characters a page or a local program may put in a query unescaped, and
// credential headers written loosely: the secret never shows, the keys still do.
TEST(MaskQueryValues, UnusualCharactersNeverUncoverASecret) {
  // Each value holds something that could be taken for its end, such as an escaped "&", a second
  // "=" or "?", a tab, or " HTTP" without a version.
  const char* const values[] = {
      "s3cr3t%26Param9=x",     "s3cr;3t",         "s3c?r3t=1", "s3c:r3t",
      "s3'|^{}\\`!$*()~@,r3t", "s3cr3t%00tail",   "s3==cr3t",  "s3+cr3t",
      "\xE5\xAF\x86s3cr3t",    "%E5%AF%86s3cr3t", "s3cr3t\t",  "s3cr3t HTTP",
  };
  for (const char* value : values) {
    // The secret stands between two other parameters, so the text after it must be recognised
    // again as a new item and masked as well.
    const std::string line =
        std::string("GET /x?ExecMethod=Login&Param2=") + value + "&Param3=s3cr3t HTTP/1.1";
    const std::string masked = maskQueryValues(line);
    // Each secret contains "s3", also those with a character placed inside the word, so this short
    // search covers all of them.
    EXPECT_EQ(masked.find("s3"), std::string::npos) << masked;
    EXPECT_NE(masked.find("ExecMethod=***&Param2=***"), std::string::npos) << masked;
  }
  // Blanks before the name or the colon, a tab or nothing after it, and values continued on an
  // indented line must all still be treated as credentials.
  const char* const headers[] = {"Cookie : s3cr3t",          "COOKIE:s3cr3t",
                                 "Authorization:\ts3cr3t",   "authorization  : Basic s3cr3t",
                                 " Cookie: s3cr3t",          "Cookie: a=1\r\n b=s3cr3t",
                                 "Cookie: a=1\r\n\tb=s3cr3t"};
  for (const char* header : headers) {
    const std::string masked =
        maskQueryValues(std::string("GET /?a=1 HTTP/1.1\r\n") + header + "\r\n\r\n");
    EXPECT_EQ(masked.find("s3cr3t"), std::string::npos) << masked;
  }
  // An indented line belongs to the header above it: the one under X-Note is kept, the one under
  // Cookie is masked behind its leading blank, and Host ends the credential.
  EXPECT_EQ(maskQueryValues("X-Note: a\r\n folded\r\nCookie : c\r\n more\r\nHost: h"),
            "X-Note: a\r\n folded\r\nCookie : ***\r\n ***\r\nHost: h");
}

struct Exchange {
  FakeConnection connection;
  AgentLog log = fixedClockLog();
  RecordingRouter router;

  explicit Exchange(std::string_view received) {
    handleRequestText(&connection, received, requestOrigin(received), log, router);
    connection.runUntilIdle();
  }
  bool answeredWith(std::string_view body) const {
    return connection.wire.ends_with("\r\n\r\n" + std::string(body)) &&
           connection.wire.starts_with("HTTP/1.0 200 OK\r\n") &&
           connection.wire.find("HTTP/1.0", 1) == std::string::npos;
  }
};

// A routed request in one line: route, method value, token (when not null) and the named
// parameters with their decoded values.
std::string describe(const RoutedRequest& call) {
  const bool open = call.route == RoutedRequest::OpenSession;
  std::string text = open ? "open " : "execute ";
  // The key is printed just when it does not fit the route, so a mismatch appears in the compared
  // text and the usual cases stay short.
  if (call.methodKey != (open ? "InitDLL" : "ExecMethod")) text += "[key " + call.methodKey + "] ";
  text += call.methodValue;
  if (call.token) text += " token=" + *call.token;
  for (std::size_t i = 0; i < call.params.size(); ++i) {
    // A parameter that was sent empty prints as "Param2=", while one that was not sent prints
    // nothing; the two must stay distinct.
    if (call.params[i])
      text += " Param" + std::to_string(i + 1) + "=" + platform::toUtf8(*call.params[i]);
  }
  return text;
}

TEST(ParseBridgeRequest, RoutesByKeyWithRawMethodValueAndToken) {
  struct Case {
    const char* name;
    std::string line;
    std::string routed;
  };
  // The method value and the token are passed on undecoded, so "Sign%41" does not become "SignA".
  // Repeated keys append: DLLToken 12 and 34 give 1234. InitDLL=a followed by ExecMethod=b takes
  // the route of the later key with the joined value "ab". An empty token reaches the router as
  // null.
  const Case cases[] = {
      {"path is irrelevant", "GET /anything/else?InitDLL=ZovaCapiATL.dll", "open ZovaCapiATL.dll"},
      {"post", "POST /?InitDLL=a.dll", "open a.dll"},
      {"empty items skipped", "GET /?&&ExecMethod=X&&", "execute X"},
      {"value keeps its =", "GET /?InitDLL=a=b.dll", "open a=b.dll"},
      {"token used raw", "GET /?ExecMethod=F&DLLToken=1%202", "execute F token=1%202"},
      {"repeated token concatenates", "GET /?DLLToken=12&ExecMethod=F&DLLToken=34",
       "execute F token=1234"},
      {"empty token is null", "GET /?ExecMethod=F&DLLToken=", "execute F"},
      {"last method key wins, values concatenate", "GET /?InitDLL=a&ExecMethod=b", "execute ab"},
      {"method value is not decoded", "GET /?ExecMethod=Sign%41", "execute Sign%41"},
      {"only the pairs sent are filled", "GET /?ExecMethod=F&Param3=c&Param9=i",
       "execute F Param3=c Param9=i"},
      {"repeated parameter appends, named once", "GET /?ExecMethod=F&Param1=a&Param1=b",
       "execute F Param1=ab"},
      {"parameter without = is named and empty", "GET /?ExecMethod=F&Param2", "execute F Param2="},
      {"unknown and near-miss keys ignored",
       "GET /?ExecMethod=F&Param0=x&Param10=x&param1=x&Param1 =x&dlltoken=x&=x&Other=x",
       "execute F"},
  };
  for (const auto& c : cases) {
    Exchange exchange(c.line + " HTTP/1.1\r\nHost: 127.0.0.1:44312\r\n\r\n");
    // Asserted, not just expected, because the next line reads calls[0].
    ASSERT_EQ(exchange.router.calls.size(), 1u) << c.name;
    EXPECT_EQ(describe(exchange.router.calls[0]), c.routed) << c.name;
    EXPECT_TRUE(exchange.answeredWith("||0||routed||")) << c.name;
  }
}

TEST(ParseBridgeRequest, AnswersTheRoutersValueAndTellsAnUnknownToken) {
  const struct {
    BridgeAnswer answer;
    std::string request;
    std::string body;
    bool unknownToken;
  } cases[] = {
      {{-1, "Invalid Function name"},
       "GET /?ExecMethod=Nope&DLLToken=5",
       "||-1||Invalid Function name||",
       false},
      {{-1, "Can't find", true}, "GET /?ExecMethod=F&DLLToken=6", "||-1||Can't find||", true},
      {{-1, "Can't find", true}, "GET /?Nothing=routed", "||-1||CGI content error||", false},
  };
  for (const auto& c : cases) {
    FakeConnection connection;
    AgentLog log = fixedClockLog();
    RecordingRouter router;
    router.answer = c.answer;
    const RequestOutcome outcome = handleRequestText(&connection, c.request, {}, log, router);
    EXPECT_TRUE(connection.wire.ends_with("\r\n\r\n" + c.body)) << c.request;
    EXPECT_EQ(outcome.unknownToken, c.unknownToken) << c.request;
  }
}

TEST(ParseBridgeRequest, AnAnswerThatComesLaterHoldsTheConnectionUntilItIsWritten) {
  FakeConnection connection;
  AgentLog log = fixedClockLog();
  RecordingRouter router;
  router.deferCalls = true;
  handleRequestText(&connection, "GET /?ExecMethod=F&DLLToken=5", {}, log, router);
  EXPECT_TRUE(connection.wire.empty());
  EXPECT_EQ(connection.answersAwaited, 1);
  ASSERT_EQ(router.deferred.size(), 1u);
  EXPECT_EQ(connection.answersDelivered, 0);
  router.deferred[0]({0, "later"});
  EXPECT_TRUE(connection.wire.ends_with("\r\n\r\n||0||later||"));
  EXPECT_EQ(connection.answersDelivered, 1);

  // One answered at once holds nothing.
  router.deferCalls = false;
  handleRequestText(&connection, "GET /?ExecMethod=F&DLLToken=5", {}, log, router);
  EXPECT_EQ(connection.answersAwaited, 1);
  EXPECT_EQ(connection.answersDelivered, 1);
}

TEST(ParseBridgeRequest, DecodesParameterValues) {
  struct Case {
    const char* name;
    std::string raw;
    std::u16string value;  // empty: the pair's value stays empty (tag 0)
  };
  // A "%" anywhere makes the whole value strict UTF-8, and one bad sequence empties it: "ok%FF"
  // gives nothing, not "ok". Without a "%", a bad byte turns into U+FFFD and the rest is kept. A
  // "%" not followed by two hex digits stays as it is, so "%%41" keeps the first and decodes "%41"
  // to "A", giving "%A".
  const Case cases[] = {
      {"escaped space", "A%20B", u"A B"},
      {"plus is a space", "A+B", u"A B"},
      {"escaped plus", "%2B", u"+"},
      {"lower-case hex", "%6a%6B", u"jk"},
      {"both ends of the hex digits in either case", "%6f%4F%30%39", u"oO09"},
      {"escaped UTF-8", "%E4%B8%AD", u"\u4e2d"},
      {"letters and escapes decoded as a whole", "abc%E7%94%B2", u"abc\u7532"},
      {"four-byte UTF-8", "%F0%9F%98%80", u"\U0001F600"},
      {"unescaped text in the local code page", "caf\xC3\xA9", u"caf\u00e9"},
      {"unescaped invalid byte", "a\xFF", u"a\uFFFD"},
      {"escaped invalid UTF-8", "ok%FF", u""},
      {"escaped truncated UTF-8", "%E4%B8", u""},
      {"escaped surrogate", "%ED%A0%80", u""},
      {"escaped overlong", "%C0%AF", u""},
      {"percent at the end", "50%", u"50%"},
      {"percent and one digit at the end", "%4", u"%4"},
      {"percent and non-hex", "%zz%4g", u"%zz%4g"},
      {"literal percent before an escape", "%%41", u"%A"},
      {"a literal percent makes it strict too", "%\xFF", u""},
      {"an escaped zero byte ends the value", "ab%00cd", u"ab"},
      {"empty", "", u""},
  };
  for (const auto& c : cases) {
    Exchange exchange("GET /?ExecMethod=F&Param1=" + c.raw + " HTTP/1.1");
    ASSERT_EQ(exchange.router.calls.size(), 1u) << c.name;
    // The pair must be present even when its value decodes to nothing, as its name was sent.
    ASSERT_TRUE(exchange.router.calls[0].params[0].has_value()) << c.name;
    EXPECT_EQ(*exchange.router.calls[0].params[0], c.value) << c.name;
  }
}

TEST(ParseBridgeRequest, EmptyDecodedValueLeavesTheBufferEmpty) {
  struct TagRouter : ComponentRouter {
    std::int32_t tag = -1;
    void openComponentSession(const BridgeRequest&, AnswerSink answer) override { answer({}); }
    void executeComponentFunction(const char*, BridgeRequest r, AnswerSink answer) override {
      tag = r.params[0].value.tag();
      answer({});
    }
  };
  for (const char* raw : {"", "%FF", "%00", "%00abc"}) {
    FakeConnection connection;
    AgentLog log = fixedClockLog();
    TagRouter router;
    handleRequestText(&connection, std::string("GET /?ExecMethod=F&Param1=") + raw, {}, log,
                      router);
    EXPECT_EQ(router.tag, TypedBuffer::Empty) << raw;
  }
}

TEST(ParseBridgeRequest, CgiContentError) {
  // Some of these have no GET or POST line at all, others have one without a usable method. Both
  // kinds are answered, unlike an empty line given straight to parseBridgeRequest, which writes
  // nothing.
  const std::pair<const char*, std::string> cases[] = {
      {"preflight", "OPTIONS / HTTP/1.1\r\nOrigin: https://example.test\r\n\r\n"},
      {"empty text", ""},
      {"binary", std::string("\x16\x03\x01\x02\x00\x01\xff\xfe", 8)},
      {"no ?", "GET / HTTP/1.1\r\n\r\n"},
      {"empty value", "GET /?InitDLL= HTTP/1.1\r\n"},
      {"key without =", "GET /?ExecMethod&DLLToken=5 HTTP/1.1\r\n"},
      {"keys are case-sensitive", "GET /?initdll=a.dll HTTP/1.1\r\n"},
      {"no method key", "GET /?DLLToken=5&Param1=a HTTP/1.1\r\n"},
      {"empty query", "GET /? HTTP/1.1\r\n"},
  };
  for (const auto& [name, received] : cases) {
    Exchange exchange(received);
    EXPECT_TRUE(exchange.router.calls.empty()) << name;
    EXPECT_TRUE(exchange.answeredWith(kCgiContentErrorBody)) << name;
    // A browser's preflight reads the permitted methods from this header, so it must be there even
    // when the answer is an error.
    EXPECT_NE(exchange.connection.wire.find("Access-Control-Allow-Methods: POST, GET, OPTIONS"),
              std::string::npos)
        << name;
  }
}

TEST(ParseBridgeRequest, CarriesTheOriginHeaderOfItsOwnHeaderBlock) {
  const struct {
    const char* name;
    std::string received;
    std::optional<std::string> origin;
  } cases[] = {
      {"page", "GET /?InitDLL=a HTTP/1.1\r\nHost: h\r\nOrigin: https://a.example\r\n\r\n",
       "https://a.example"},
      {"any letter case, blanks trimmed, LF only", "GET /?InitDLL=a HTTP/1.1\norigin: \tnull \n\n",
       "null"},
      {"the first of two", "GET /?InitDLL=a HTTP/1.1\r\nOrigin: https://a\r\nOrigin: https://b\r\n",
       "https://a"},
      {"empty value", "GET /?InitDLL=a HTTP/1.1\r\nOrigin:\r\n\r\n", ""},
      {"none", "GET /?InitDLL=a HTTP/1.1\r\nHost: h\r\n\r\n", std::nullopt},
      {"another header's name only begins so", "GET /?InitDLL=a HTTP/1.1\r\nOrigins: x\r\n",
       std::nullopt},
      {"before the request line", "Origin: https://a\r\nGET /?InitDLL=a HTTP/1.1\r\n\r\n",
       std::nullopt},
      {"in the body", "POST /?InitDLL=a HTTP/1.1\r\n\r\nOrigin: https://a\r\n", std::nullopt},
      // Without an Origin, the fetch-metadata headers tell a browser's request for a page (an
      // image, a link) from a local program's.
      {"an image of another site",
       "GET /?InitDLL=a HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"
       "Sec-Fetch-Dest: image\r\n\r\n",
       kPageWithoutOrigin},
      {"a link followed", "GET /?InitDLL=a HTTP/1.1\r\nsec-fetch-site: same-site\r\n\r\n",
       kPageWithoutOrigin},
      {"no-cors alone", "GET /?InitDLL=a HTTP/1.1\r\nSec-Fetch-Mode: No-CORS\r\n\r\n",
       kPageWithoutOrigin},
      {"typed into the address bar",
       "GET /?InitDLL=a HTTP/1.1\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n\r\n",
       std::nullopt},
      {"an Origin with them",
       "GET /?InitDLL=a HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\n"
       "Origin: https://a\r\n\r\n",
       "https://a"},
  };
  for (const auto& c : cases) {
    Exchange exchange(c.received);
    ASSERT_EQ(exchange.router.calls.size(), 1u) << c.name;
    EXPECT_EQ(exchange.router.calls[0].origin, c.origin) << c.name;
  }
}

TEST(ParseBridgeRequest, NothingWrittenWithoutConnectionOrLine) {
  AgentLog log = fixedClockLog();
  RecordingRouter router;
  TypedBuffer line;
  line.appendNarrow("GET /?InitDLL=a.dll");
  parseBridgeRequest(nullptr, line, log, router);
  handleRequestText(nullptr, "GET /?InitDLL=a.dll", {}, log, router);

  FakeConnection connection;
  parseBridgeRequest(&connection, TypedBuffer(), log, router);
  EXPECT_TRUE(router.calls.empty());
  EXPECT_TRUE(connection.offered.empty());
  EXPECT_TRUE(log.logLines().empty());
}

TEST(ParseBridgeRequest, LoginIsLoggedWithEveryValueMasked) {
  Exchange exchange(
      "GET /?ExecMethod=Login&DLLToken=918273&Param1=0&Param2=s3cr3tPIN HTTP/1.1\r\n"
      "Host: 127.0.0.1:44312\r\n\r\n");
  ASSERT_EQ(exchange.router.calls.size(), 1u);
  // The router receives the real value; masking changes the logged copy alone.
  EXPECT_EQ(*exchange.router.calls[0].params[1], u"s3cr3tPIN");
  const auto entries = loggedEntries(exchange.log);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0],
            " - SSL_read() Data = GET /?ExecMethod=***&DLLToken=***&Param1=***&Param2=***");
  // The whole log is searched, not just the first entry, so a later line may not reveal the values
  // either. The method name counts as a value and is hidden too.
  const std::string whole = platform::toUtf8(exchange.log.wholeText());
  EXPECT_EQ(whole.find("s3cr3tPIN"), std::string::npos);
  EXPECT_EQ(whole.find("918273"), std::string::npos);
  EXPECT_EQ(whole.find("Login"), std::string::npos);
}

}  // namespace
}  // namespace agent
