#include "agent/bridge/origin_site.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "agent/bridge/origin_parts.h"

namespace agent {
namespace {

// The list installed with the system (publicsuffix) where it can be read, else the copy built
// into libpsl. Loaded once; libpsl's lookups on it are read-only.
const psl_ctx_t* suffixList() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

bool isAddress(const std::string& host) {
  in_addr v4{};
  return host.starts_with('[') || inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

}  // namespace

std::string siteOfOrigin(std::string_view origin) {
  const std::optional<OriginParts> parts = splitOrigin(origin);
  if (!parts) return std::string(origin);
  std::string host(parts->host);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  while (host.ends_with('.')) host.pop_back();
  if (host.empty()) return std::string(origin);
  if (isAddress(host)) return host;
  const psl_ctx_t* list = suffixList();
  const char* registrable = list ? psl_registrable_domain(list, host.c_str()) : nullptr;
  return registrable ? std::string(registrable) : host;
}

}  // namespace agent
