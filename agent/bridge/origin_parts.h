#pragma once
// An origin as browsers send it, "scheme://host[:port]", cut into its parts. Nothing is
// checked or changed here (letter case included): callers that normalise an origin, judge
// it or find its site do so on the parts, so that they all read an origin the same way.

#include <optional>
#include <string_view>

namespace agent {

struct OriginParts {
  std::string_view scheme;
  // An IPv6 literal keeps its brackets ("[::1]").
  std::string_view host;
  // What follows the last ":" after the host (after the "]" of an IPv6 literal); nullopt
  // without one, empty for a ":" that ends the authority.
  std::optional<std::string_view> port;
  // From the first "/", "?" or "#" after "://" on: a page's URL has one, an origin none.
  std::string_view path;
};

// The parts of `origin`, which they view; nullopt for a text without "://" (the "null"
// origin, a malformed value).
std::optional<OriginParts> splitOrigin(std::string_view origin);

}  // namespace agent
