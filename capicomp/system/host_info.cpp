/*
 * Reports the operating system's name, the home path held by the component, and the version of the
 * running build. The version is looked up by the module name in the component's profile.
 */
#include "capicomp/system/host_info.h"

#include <cstring>

#include "capicomp/state/host_facts.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/os_name.h"
#include "capicomp/state/result_codes.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

struct ModuleVersion {
  const char* moduleName;
  const char* version;
};

// The file version each build carries; pages compare it to decide whether to offer an update.
constexpr ModuleVersion kVersions[] = {
    {"ZovaCapiATL", "4.2.3.30"},
    {"QrbVurmoATL", "4.2.1.76"},
};

}  // namespace

std::string GetOSName(Component& component) {
  return runOsNameRoutine(component.keyRequest, component.profile, readOperatingSystemName());
}

std::string GetUserHomePath(Component& component) {
  enterOperation(component);
  return component.userHomePath;
}

std::string GetDllVersion(Component& component) {
  enterOperation(component, CapiError::kKeep);
  for (const auto& row : kVersions) {
    // Both sides are C strings, so the text has to be compared; == would compare pointers.
    if (std::strcmp(row.moduleName, component.profile.moduleName) == 0) return row.version;
  }
  // A module name without a row ends here, with a result code and a system error both recorded.
  setResult(component, code::kNotSupported, platform::ERROR_FILE_NOT_FOUND);
  return {};
}

}  // namespace capicomp
