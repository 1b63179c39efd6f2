#pragma once
// What the component tells a page about the computer and itself.

#include <string>

#include "capicomp/state/component.h"

namespace capicomp {

// The system's name (see os_name.h); may switch the default provider of key requests. The
// result code and the system error are left as they are.
std::string GetOSName(Component& component);

// The home folder fixed at construction; sets the result to 0.
std::string GetUserHomePath(Component& component);

// The component's version "a.b.c.d"; 5004 (empty text) for a build without one.
std::string GetDllVersion(Component& component);

}  // namespace capicomp
