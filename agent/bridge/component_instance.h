#pragma once
// What one session's thread owns: the private copy of a component library, the library loaded
// from it, the exports of its kind's table (bound once, at load) and the sink its component
// writes log lines to. Made, called and unloaded on that thread only, so that the agent's
// loop never enters the dynamic loader or library code.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "agent/bridge/component_catalog.h"
#include "agent/bridge/component_kind.h"
#include "agent/bridge/function_tables.h"
#include "agent/bridge/library_digests.h"
#include "agent/bridge/loop_inbox.h"
#include "agent/bridge/private_copy.h"
#include "agent/log/agent_log.h"
#include "platform/shared_library.h"

namespace agent {

// What the loop hands the thread to load a session's library.
struct LoadOrder {
  std::string source;           // the listed file
  std::string copyPath;         // where the private copy goes
  LibraryFingerprint expected;  // what the allow-list says of it
  ValidationPrefix prefix{};
  ComponentKind kind = ComponentKind::Capi;
  // Where the component's own log lines go (its optional SetDiagnosticSink export), each
  // line under `logLabel`. The log is only used on the loop, while the inbox is open.
  std::shared_ptr<LoopInbox> inbox;
  AgentLog* log = nullptr;
  std::string logLabel;
  // The token component's deadline for each call into a card's module (its optional
  // SetModuleCallSeconds export); 0: the component's own default.
  std::int32_t moduleCallSeconds = 0;
  // Where the digests of library states are kept; null: LibraryDigests::shared().
  LibraryDigests* digests = nullptr;
};

enum class LoadOutcome {
  Loaded,
  CopyFailed,   // the listed file could not be opened or the copy could not be written
  CopyChanged,  // the copy does not match the allow-list: the file changed after its check,
                // or while it was copied
  LoadFailed,   // dlopen refused the copy
};

class ComponentInstance {
 public:
  ComponentInstance();
  ~ComponentInstance();
  ComponentInstance(const ComponentInstance&) = delete;
  ComponentInstance& operator=(const ComponentInstance&) = delete;

  // Copies, checks and loads the library, binds the exports of its kind's table and hands the
  // component its log sink. On failure nothing is left loaded or on disk.
  LoadOutcome load(const LoadOrder& order);
  // The export of row `row` of the kind's table; null when the library lacks it or is not
  // loaded. Getters are bound at load, since the loop may call them and must never wait on the
  // loader; other rows at their first call, on the session's thread: a row the library lacks
  // costs a search of every library it depends on, and most libraries lack most rows.
  void* entry(std::size_t row) const;
  // The token component's exports outside the table (token_module_rules.h), bound at load
  // for a token component; null when absent.
  enum class Extra { DescribesTokenInUse, AvoidsTokens };
  void* extraEntry(Extra extra) const;
  // Unloads the library and deletes its copy; nothing when not loaded.
  void unload();

 private:
  struct LogSink;

  // Destroyed after the library: the component may write lines until it is unloaded.
  std::unique_ptr<LogSink> sink_;
  PrivateCopy copy_;
  platform::SharedLibrary library_;
  struct Entry {
    void* address = nullptr;
    bool bound = false;
  };
  std::span<const FunctionRow> table_;
  // Bound as they are first asked for; by one thread at a time, as every use of the instance.
  mutable std::vector<Entry> entries_;
  std::array<void*, 2> extras_{};
};

}  // namespace agent
