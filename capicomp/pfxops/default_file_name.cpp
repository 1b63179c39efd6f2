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
  std::string name = component.defaultPfxFileName;
  if (name.empty()) {
    name = std::string(commonName) + ".pfx";
  } else {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
    if (lower.find(".pfx") == std::string::npos) name += ".pfx";
  }
  // A name from a page or from a certificate never leads out of the chosen folder.
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

}  // namespace capicomp
