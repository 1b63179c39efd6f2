// How an origin is cut into scheme, host, port and path, the one reading that the allowed
// list and the sites share.

#include "agent/bridge/origin_parts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace agent {
namespace {

TEST(OriginParts, CutsAtTheSchemeThePathAndThePortAfterTheHost) {
  const struct {
    const char* origin;
    std::optional<std::string> scheme;  // nullopt: not cut at all
    std::string host;
    std::optional<std::string> port;
    std::string path;
  } cases[] = {
      {"https://bank.example", "https", "bank.example", std::nullopt, ""},
      {"HTTP://Bank.Example:8080", "HTTP", "Bank.Example", "8080", ""},  // as written
      {"http://[::1]:8080", "http", "[::1]", "8080", ""},
      {"http://[::1]", "http", "[::1]", std::nullopt, ""},
      {"https://bank.example:", "https", "bank.example", "", ""},
      {"https://bank.example/", "https", "bank.example", std::nullopt, "/"},
      // A colon in the path or query is no port.
      {"https://bank.example/a:1?b:2", "https", "bank.example", std::nullopt, "/a:1?b:2"},
      {"https://bank.example:44/#x", "https", "bank.example", "44", "/#x"},
      {"https://", "https", "", std::nullopt, ""},
      {"null", std::nullopt, "", std::nullopt, ""},
      {"bank.example:443", std::nullopt, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const std::optional<OriginParts> parts = splitOrigin(c.origin);
    ASSERT_EQ(parts.has_value(), c.scheme.has_value()) << c.origin;
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, *c.scheme) << c.origin;
    EXPECT_EQ(parts->host, c.host) << c.origin;
    EXPECT_EQ(parts->port, c.port) << c.origin;
    EXPECT_EQ(parts->path, c.path) << c.origin;
  }
}

}  // namespace
}  // namespace agent
