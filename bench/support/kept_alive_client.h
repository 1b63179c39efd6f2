#pragma once
// One kept-alive TLS connection to the agent or to a reference server, each request sent as a
// page of one origin would send it.

#include <cstdint>
#include <string>

#include "tests/agent/server/test_support.h"

namespace bench {

class KeptAliveClient {
 public:
  // `origin` empty: requests carry no Origin header (a local program).
  bool connect(std::uint16_t port, std::string origin = {}) {
    origin_ = std::move(origin);
    return client_.connect(port);
  }
  // The page the next requests come from; empty: none.
  void setOrigin(std::string origin) { origin_ = std::move(origin); }
  // The body of the answer to "GET /?query"; empty when the connection failed.
  std::string ask(const std::string& query) {
    std::string request = "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!origin_.empty()) request += "Origin: " + origin_ + "\r\n";
    if (!client_.send(request + "\r\n")) return {};
    return agent::testing::bodyOf(client_.readResponse());
  }
  // Opens a session on `library`: its token, or empty when the agent refused.
  std::string open(const std::string& library) {
    const std::string body = ask("InitDLL=" + library);
    if (!body.starts_with("||0||") || body.size() <= 7) return {};
    return body.substr(5, body.size() - 7);
  }

 private:
  agent::testing::TlsClient client_;
  std::string origin_;
};

}  // namespace bench
