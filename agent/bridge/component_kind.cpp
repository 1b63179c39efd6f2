/*
 * Picks a component's kind by searching an ASCII-lowercased copy of its file name for fixed
 * substrings.
 */
#include "agent/bridge/component_kind.h"

#include <string>

namespace agent {

ComponentKind componentKindFor(std::string_view fileName) {
  std::string lower(fileName);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.find("pkcs11") != std::string::npos) return ComponentKind::Pkcs11;
  // A match anywhere counts: "treatment.so" contains "atm" and yields CardLibrary.
  if (lower.find("card") != std::string::npos || lower.find("atm") != std::string::npos) {
    return ComponentKind::CardLibrary;
  }
  return ComponentKind::Capi;
}

}  // namespace agent
