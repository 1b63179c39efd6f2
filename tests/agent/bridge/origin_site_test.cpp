// The site of an origin by the Public Suffix List installed with the system.

#include "agent/bridge/origin_site.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

TEST(OriginSite, SubdomainsShareTheirRegistrableDomainAndAddressesStandAlone) {
  const struct {
    const char* origin;
    const char* site;
  } cases[] = {
      {"https://bank.example.com", "example.com"},
      {"https://s1.evil.example.com", "example.com"},
      {"http://EVIL.Example.COM:8080", "example.com"},  // scheme, port and case do not count
      {"https://s2.evil.example", "evil.example"},      // an unlisted top-level domain
      {"https://a.b.example.co.uk", "example.co.uk"},   // a suffix of two labels
      {"https://example.co.uk", "example.co.uk"},
      {"https://www.example.com.", "example.com"},  // the root's dot
      // Each user's part of a shared hosting suffix (the list's private section) is a site.
      {"https://alice.github.io", "alice.github.io"},
      {"https://x.alice.github.io", "alice.github.io"},
      {"https://co.uk", "co.uk"},  // a public suffix alone is its own site
      {"http://localhost:3000", "localhost"},
      {"http://127.0.0.1:8080", "127.0.0.1"},
      {"http://[::1]:8080", "[::1]"},
      {"null", "null"},
      {"not an origin", "not an origin"},
      {"https://", "https://"},
  };
  for (const auto& c : cases) EXPECT_EQ(siteOfOrigin(c.origin), c.site) << c.origin;
}

}  // namespace
}  // namespace agent
