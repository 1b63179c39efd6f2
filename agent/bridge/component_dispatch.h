#pragma once
// Turning an "ExecMethod" request into one call of a component export: only the functions
// of the session kind's table can be called, each through its shape. The call is prepared
// (and logged) on the agent's loop and made on the session's own thread.

#include <optional>
#include <span>
#include <string>

#include "agent/bridge/call_shape.h"
#include "agent/bridge/component_session.h"
#include "agent/bridge/function_tables.h"
#include "agent/log/agent_log.h"
#include "agent/request/component_router.h"

namespace agent {

// An export ready to be called, or the answer when none can be.
struct PreparedCall {
  CallShape shape = CallShape::None_Number;
  void* entry = nullptr;
  std::optional<BridgeAnswer> refusal;
};

// Logs the function and its parameters and finds the export in `table`: -1 "Invalid Function
// name" for a name outside the table, -1 with an empty text when the session has no library
// or the library lacks the export.
PreparedCall prepareComponentCall(const BridgeRequest& request, const ComponentSession& session,
                                  AgentLog& log, std::span<const FunctionRow> table);
// The same with the table of the session's kind.
PreparedCall prepareComponentCall(const BridgeRequest& request, const ComponentSession& session,
                                  AgentLog& log);

// Calls the prepared export with the request's parameters: code 0 with the export's result,
// whatever the result means to the component. Runs on the session's thread; logs nothing.
BridgeAnswer makePreparedCall(const PreparedCall& call, const BridgeRequest& request);

// The result line of a completed call, on the agent's loop.
void logCallResult(const BridgeAnswer& answer, AgentLog& log);

}  // namespace agent
