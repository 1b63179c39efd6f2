#pragma once
// The operating-system name routine, run once when the component object is constructed and
// again by every GetOSName: it names the system and, where the build may use it, makes the
// RSA+AES provider the default for key requests (this platform always carries it).

#include <optional>
#include <string>

#include "capicomp/state/build_profile.h"
#include "capicomp/state/key_request.h"

namespace capicomp {

// `systemName` as readOperatingSystemName() gives it. Without a name the result is the
// build's detection-error text and the provider choice is left as it was.
std::string runOsNameRoutine(KeyRequest& request, const BuildProfile& profile,
                             const std::optional<std::string>& systemName);

}  // namespace capicomp
