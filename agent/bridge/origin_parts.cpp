/*
 * Cuts an origin into views of the caller's text, which must outlive them.
 */
#include "agent/bridge/origin_parts.h"

namespace agent {

std::optional<OriginParts> splitOrigin(std::string_view origin) {
  const auto separator = origin.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  OriginParts parts;
  parts.scheme = origin.substr(0, separator);
  std::string_view authority = origin.substr(separator + 3);
  const auto pathStart = authority.find_first_of("/?#");
  if (pathStart != std::string_view::npos) {
    parts.path = authority.substr(pathStart);
    authority = authority.substr(0, pathStart);
  }
  // A colon starts a port only after the last bracket: "[::1]:8443" gives host "[::1]" and port
  // "8443", while "[::1]" alone has no port.
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    parts.port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  parts.host = authority;
  return parts;
}

}  // namespace agent
