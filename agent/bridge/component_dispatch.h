#pragma once
// Turning an "ExecMethod" request into one call of a component export: only the functions
// of the session kind's table can be called, each through its shape.

#include <span>

#include "agent/bridge/component_session.h"
#include "agent/bridge/function_tables.h"
#include "agent/log/agent_log.h"
#include "agent/request/component_router.h"

namespace agent {

// Answers code 0 with the export's result whenever the export was called (whatever the result
// means to the component), -1 "Invalid Function name" for a name outside `table`, and -1 with
// an empty text when the session has no library or the library lacks the export.
BridgeAnswer dispatchComponentCall(const BridgeRequest& request, const ComponentSession& session,
                                   AgentLog& log, std::span<const FunctionRow> table);

BridgeAnswer callPkcs11Function(const BridgeRequest& request, const ComponentSession& session,
                                AgentLog& log);
BridgeAnswer callCapiFunction(const BridgeRequest& request, const ComponentSession& session,
                              AgentLog& log);
BridgeAnswer callCardLibraryFunction(const BridgeRequest& request, const ComponentSession& session,
                                     AgentLog& log);

}  // namespace agent
