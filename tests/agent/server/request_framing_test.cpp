/*
 * Feeds byte strings to frameRequest, which decides whether the bytes received so far hold a whole
 * HTTP request, need more, or must be refused. The first test runs a table of requests through it
 * and compares the status, the size of the first request and whether the connection may stay open.
 * The second builds requests around the 64 KiB limit, where one byte decides between the answers.
 * Each call gets the full text from its start, so no state passes from one case to the next.
 */
#include "agent/listener/request_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace agent {
namespace {

TEST(RequestFraming, FindsTheEndOfOneRequest) {
  const std::string get = "GET /?InitDLL=a.dll HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /?ExecMethod=F HTTP/1.1\r\ncontent-length: 5\r\n\r\nabcde";
  const std::string chunkedHead =
      "POST /?ExecMethod=F HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n";
  // The chunk sizes are hexadecimal: 5 covers "GET /" and A, ten bytes, covers "?InitDLL=x".
  // Joined, the data reads like a request of its own, which must stay part of this body. The
  // ";name=v" extension and the X-T trailer have to be skipped to find the end.
  const std::string chunked =
      chunkedHead + "5;name=v\r\nGET /\r\nA\r\n?InitDLL=x\r\n0\r\nX-T: 1\r\n\r\n";
  const struct {
    std::string received;
    RequestFrame::Status status;
    // The length of the first request only, headers and body together; 0 unless the status is
    // Complete.
    std::size_t size;
    // Settled as soon as the headers are complete: a POST that lacks the last byte of its body is
    // Incomplete but already true, while one still inside its headers is false.
    bool keepAlive;
  } cases[] = {
      {"", RequestFrame::Incomplete, 0, false},
      {"GET /?InitDLL=a.dll HTTP/1.1\r\nHost: x\r\n", RequestFrame::Incomplete, 0, false},
      {get, RequestFrame::Complete, get.size(), true},
      // a second request behind the first is left for later
      {get + get, RequestFrame::Complete, get.size(), true},
      {post, RequestFrame::Complete, post.size(), true},
      {post.substr(0, post.size() - 1), RequestFrame::Incomplete, 0, true},
      {"GET / HTTP/1.0\r\n\r\n", RequestFrame::Complete, 18, false},
      // the answer's HTTP/1.0 status line would tell an older client that it ends the connection
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", RequestFrame::Complete, 42, false},
      {"GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", RequestFrame::Complete, 49,
       false},
      {"POST / HTTP/1.1\r\nContent-Length: 12z\r\n\r\n", RequestFrame::Refused, 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", RequestFrame::Refused, 0, false},
      // lengths that disagree, in two fields or in one list; the same length repeated is one
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nabcde",
       RequestFrame::Refused, 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 0\r\n\r\nabcde",
       RequestFrame::Refused, 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: 5, 2\r\n\r\nabcde", RequestFrame::Refused, 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: 5,\r\n\r\nabcde", RequestFrame::Refused, 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", RequestFrame::Refused, 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nabcde",
       RequestFrame::Complete, 62, true},
      {"POST / HTTP/1.1\r\nContent-Length: 5 , 5\r\n\r\nabcde", RequestFrame::Complete, 47, true},
      // chunked bodies: read to their end (extensions, trailers), never taken for a request
      {chunked, RequestFrame::Complete, chunked.size(), true},
      {chunked + get, RequestFrame::Complete, chunked.size(), true},
      {chunked.substr(0, chunked.size() - 1), RequestFrame::Incomplete, 0, true},
      {chunkedHead + "5\r\nGET /", RequestFrame::Incomplete, 0, true},
      {chunkedHead + "3\r\nabcd\r\n0\r\n\r\n", RequestFrame::Refused, 0, false},
      {chunkedHead + "-3\r\nabc\r\n0\r\n\r\n", RequestFrame::Refused, 0, false},
      {chunkedHead + "\r\n", RequestFrame::Refused, 0, false},
      {chunkedHead + "fffffffffffffffffffff\r\n", RequestFrame::Refused, 0, false},
      {chunkedHead + "10001\r\n", RequestFrame::Refused, 0, false},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       RequestFrame::Complete, 58, true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
       RequestFrame::Refused, 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       RequestFrame::Refused, 0, false},
  };
  // Some refusals turn on numbers: a Content-Length of 70000 is above 65536, chunk size 10001 is
  // hexadecimal for 65537, and the long row of f digits does not fit in 64 bits. In "3\r\nabcd"
  // the d stands where the line break after three bytes belongs.
  for (const auto& c : cases) {
    const RequestFrame frame = frameRequest(c.received);
    EXPECT_EQ(frame.status, c.status) << c.received;
    EXPECT_EQ(frame.size, c.size) << c.received;
    // A refused request has no keepAlive worth comparing, so the table's false is only a filler
    // there.
    if (frame.status != RequestFrame::Refused) {
      EXPECT_EQ(frame.keepAlive, c.keepAlive) << c.received;
    }
  }
}

TEST(RequestFraming, RefusesWhatOutgrowsTheLimit) {
  // README: a request of more than 64 KiB, headers included, is closed unanswered.
  constexpr std::size_t kRequestBytes = 64 * 1024;
  // The filler alone is 64 KiB, so every cut below ends inside the request line, before any header
  // end.
  const std::string line = "GET /?ExecMethod=F&Param1=" + std::string(kRequestBytes, 'a');
  // With 65535 bytes one more could still arrive within the limit, so the answer is to wait. At
  // 65536 without an end, any complete request would be too long, and waiting would only buffer
  // more.
  EXPECT_EQ(frameRequest(line.substr(0, kRequestBytes - 1)).status, RequestFrame::Incomplete);
  EXPECT_EQ(frameRequest(line.substr(0, kRequestBytes)).status, RequestFrame::Refused);
  // Here the end of the headers is present, but it lies beyond the limit, so being complete does
  // not help.
  EXPECT_EQ(frameRequest(line + " HTTP/1.1\r\n\r\n").status, RequestFrame::Refused);

  // A chunked body counts towards the same limit, also when it never ends.
  const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each chunk takes 1031 bytes, 1024 of them data, so no single size is too large. After 64
  // chunks the text has 66031 bytes, and it is the sum that must be refused.
  std::string chunks = head;
  while (chunks.size() < kRequestBytes) chunks += "400\r\n" + std::string(0x400, 'c') + "\r\n";
  EXPECT_EQ(frameRequest(chunks + "0\r\n\r\n").status, RequestFrame::Refused);
  // The last chunk has come, but the trailer line after it never ends, so trailers have to count
  // towards the limit as well.
  EXPECT_EQ(frameRequest(head + "0\r\n" + std::string(kRequestBytes, 'x')).status,
            RequestFrame::Refused);

  // A request that fills the limit exactly is still taken.
  const std::string getHead = "GET /?p=";
  const std::string tail = " HTTP/1.1\r\n\r\n";
  // The head takes 8 bytes and the tail 13, which leaves 65515 for the filler and makes exactly
  // 65536 in all. Together with the cut of the same length above, this shows that the limit itself
  // is allowed if the request ends there.
  const std::string full =
      getHead + std::string(kRequestBytes - getHead.size() - tail.size(), 'b') + tail;
  EXPECT_EQ(frameRequest(full).status, RequestFrame::Complete);
}

}  // namespace
}  // namespace agent
