#pragma once
// One opened private copy of a component library.

#include <cstdint>
#include <optional>
#include <string>

#include "agent/bridge/component_kind.h"
#include "platform/file_descriptor.h"
#include "platform/shared_library.h"

namespace agent {

struct ComponentSession {
  ComponentKind kind = ComponentKind::Capi;
  std::string loadedPath;             // the private copy
  platform::FileDescriptor copyLock;  // held while the copy is loaded (private_copy.h)
  platform::SharedLibrary module;     // empty when the load failed or after the session timed out
  std::int32_t token = 0;             // 0 when the load failed: such a record never matches
  std::int32_t timeoutMinutes = -1;   // idle time-out; 0 or less: never
  std::uint32_t lastUseTick = 0;
  std::optional<std::string> origin;  // of the request that opened it; absent: none was sent
  // Set while a call into this library instance is under way, so that a request delivered by
  // a nested loop (a dialog the component shows) neither re-enters nor unloads it.
  bool busy = false;
};

}  // namespace agent
