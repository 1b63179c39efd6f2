#pragma once
// Finding a component export by name.

#include <string_view>

#include "platform/shared_library.h"

namespace agent {

// The entry point of `name` in `module`: the plain name first, then the decorated form
// "_" + name + "@" + 4 * argumentCount. Null when neither is exported.
void* bindExport(const platform::SharedLibrary& module, std::string_view name, int argumentCount);

}  // namespace agent
