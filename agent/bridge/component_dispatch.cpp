/*
 * Resolves a requested function name to a library export before the call is made. The session's
 * kind picks a table, the matching row gives the call shape, and the shape's argument count goes
 * into binding the export. The outcome travels in a PreparedCall, which makePreparedCall turns
 * into an answer without needing the session or the log.
 */
#include "agent/bridge/component_dispatch.h"

#include <algorithm>

#include "agent/bridge/export_binding.h"

namespace agent {

PreparedCall prepareComponentCall(const BridgeRequest& request, const ComponentSession& session,
                                  AgentLog& log, std::span<const FunctionRow> table) {
  const std::string_view name = request.methodValue.narrowView();
  log.logInfo("execute Function", name);
  log.logRequestParameters(request);

  PreparedCall call;
  // Names match exactly, letter case included, unlike the catalog's lookup of library names.
  const auto row = std::find_if(table.begin(), table.end(),
                                [&](const FunctionRow& r) { return r.name == name; });
  if (row == table.end()) {
    call.refusal = BridgeAnswer{-1, "Invalid Function name"};
    return call;
  }
  call.shape = row->shape;
  call.entry =
      session.module ? bindExport(session.module, name, argumentCount(row->shape)) : nullptr;
  if (!call.entry) call.refusal = BridgeAnswer{-1, ""};
  return call;
}

PreparedCall prepareComponentCall(const BridgeRequest& request, const ComponentSession& session,
                                  AgentLog& log) {
  switch (session.kind) {
    case ComponentKind::Pkcs11:
      return prepareComponentCall(request, session, log, kPkcs11Functions);
    case ComponentKind::CardLibrary:
      return prepareComponentCall(request, session, log, kCardLibraryFunctions);
    case ComponentKind::Capi:
      break;
  }
  // Capi leaves the switch to arrive here, as would a value outside the enumeration.
  return prepareComponentCall(request, session, log, kCapiFunctions);
}

BridgeAnswer makePreparedCall(const PreparedCall& call, const BridgeRequest& request) {
  // Must come before the call, since a refused call has a null entry.
  if (call.refusal) return *call.refusal;
  return {0, callThroughShape(call.shape, call.entry, request)};
}

void logCallResult(const BridgeAnswer& answer, AgentLog& log) {
  log.logInfo("Result", std::string_view(answer.text));
}

}  // namespace agent
