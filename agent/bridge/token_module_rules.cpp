#include "agent/bridge/token_module_rules.h"

#include <algorithm>
#include <array>

namespace agent {
namespace {

// SetTokenType looks for the module libraries, and may try them.
constexpr std::array<std::string_view, 2> kLoadsTokenModules = {kTakesTokenModule, "SetTokenType"};

}  // namespace

bool entersTokenModule(const ComponentSession& session, std::string_view function) {
  if (session.kind != ComponentKind::Pkcs11) return false;
  return session.holdsTokenModule || std::find(kLoadsTokenModules.begin(), kLoadsTokenModules.end(),
                                               function) != kLoadsTokenModules.end();
}

void noteTokenModuleUse(ComponentSession& session, std::string_view function,
                        std::string_view text) {
  if (session.kind != ComponentKind::Pkcs11) return;
  // A GetCardStatus that fails may leave a module it held loaded (PFX mode answers 2 without
  // touching it): only a Logout is sure to release it.
  if (function == kTakesTokenModule && text == "0") session.holdsTokenModule = true;
  if (function == kReleasesTokenModule) session.holdsTokenModule = false;
}

}  // namespace agent
