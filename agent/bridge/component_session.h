#pragma once
// One opened private copy of a component library.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/bridge/component_kind.h"
#include "agent/bridge/session_worker.h"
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
  // Set while a call into this library instance is under way or waits to start (or the
  // library is being unloaded), so that another request neither re-enters nor unloads it.
  bool busy = false;
  // The thread its calls run on; made with the first call, ended with the library.
  std::unique_ptr<SessionWorker> worker;
  // Its token component holds a PKCS#11 module (token_module_rules.h).
  bool holdsTokenModule = false;
};

}  // namespace agent
