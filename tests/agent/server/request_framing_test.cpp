#include "agent/listener/request_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace agent {
namespace {

TEST(RequestFraming, FindsTheEndOfOneRequest) {
  const std::string get = "GET /?InitDLL=a.dll HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /?ExecMethod=F HTTP/1.1\r\ncontent-length: 5\r\n\r\nabcde";
  const struct {
    std::string received;
    RequestFrame::Status status;
    std::size_t size;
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
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", RequestFrame::Complete, 42, true},
      {"GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", RequestFrame::Complete, 49,
       false},
      {"POST / HTTP/1.1\r\nContent-Length: 12z\r\n\r\n", RequestFrame::Refused, 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", RequestFrame::Refused, 0, false},
  };
  for (const auto& c : cases) {
    const RequestFrame frame = frameRequest(c.received);
    EXPECT_EQ(frame.status, c.status) << c.received;
    EXPECT_EQ(frame.size, c.size) << c.received;
    if (frame.status != RequestFrame::Refused) {
      EXPECT_EQ(frame.keepAlive, c.keepAlive) << c.received;
    }
  }
}

TEST(RequestFraming, RefusesWhatOutgrowsTheLimit) {
  const std::string line = "GET /?ExecMethod=F&Param1=" + std::string(kMaxRequestBytes, 'a');
  EXPECT_EQ(frameRequest(line.substr(0, kMaxRequestBytes - 1)).status, RequestFrame::Incomplete);
  EXPECT_EQ(frameRequest(line.substr(0, kMaxRequestBytes)).status, RequestFrame::Refused);
  EXPECT_EQ(frameRequest(line + " HTTP/1.1\r\n\r\n").status, RequestFrame::Refused);

  // A request that fills the limit exactly is still taken.
  const std::string head = "GET /?p=";
  const std::string tail = " HTTP/1.1\r\n\r\n";
  const std::string full =
      head + std::string(kMaxRequestBytes - head.size() - tail.size(), 'b') + tail;
  EXPECT_EQ(frameRequest(full).status, RequestFrame::Complete);
}

}  // namespace
}  // namespace agent
