#pragma once
// Turning an "ExecMethod" request into one call of a component export: only the functions
// of the session kind's table can be called, each through its shape. The call is prepared
// (and logged) on the agent's loop and made on the session's own thread, through the exports
// its instance bound at load; a getter may be made on the loop (CallSite).

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "agent/bridge/call_shape.h"
#include "agent/bridge/component_instance.h"
#include "agent/bridge/component_kind.h"
#include "agent/bridge/function_tables.h"
#include "agent/log/agent_log.h"
#include "agent/request/component_router.h"

namespace agent {

// The table that serves a kind.
std::span<const FunctionRow> functionTableFor(ComponentKind kind);
// The row of `name` in the kind's table; nullopt when it has none.
std::optional<std::size_t> functionRow(ComponentKind kind, std::string_view name);

// A row of the kind's table to call, or the answer when the name is not in it.
struct PreparedCall {
  CallShape shape = CallShape::None_Number;
  CallSite site = CallSite::SessionThread;
  std::size_t row = 0;
  std::optional<BridgeAnswer> refusal;
};

// Logs the function and its parameters and finds its row: -1 "Invalid Function name" for a
// name outside the kind's table.
PreparedCall prepareComponentCall(const BridgeRequest& request, ComponentKind kind, AgentLog& log);

// Calls the prepared export with the request's parameters: code 0 with the export's result,
// whatever the result means to the component; -1 with an empty text when the library lacks
// the export. Runs on the session's thread (a getter also on the loop); logs nothing.
BridgeAnswer makePreparedCall(const PreparedCall& call, const ComponentInstance& instance,
                              const BridgeRequest& request);

// The result line of a completed call, on the agent's loop.
void logCallResult(const BridgeAnswer& answer, AgentLog& log);

}  // namespace agent
