#include "capicomp/pfxops/default_file_name.h"

#include <algorithm>

#include "capicomp/state/last_error.h"

namespace capicomp {

std::int32_t SetDefaultPfxFileName(Component& component, std::string_view strPrefix) {
  enterOperation(component);
  component.defaultPfxFileName = strPrefix;
  return component.errorCode;
}

std::string exportFileName(const Component& component, std::string_view commonName) {
  const std::string& prefix = component.defaultPfxFileName;
  if (prefix.empty()) return std::string(commonName) + ".pfx";
  std::string lower = prefix;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
  return lower.find(".pfx") == std::string::npos ? prefix + ".pfx" : prefix;
}

}  // namespace capicomp
