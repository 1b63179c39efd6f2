#include "agent/bridge/component_dispatch.h"

#include <algorithm>

namespace agent {

std::span<const FunctionRow> functionTableFor(ComponentKind kind) {
  switch (kind) {
    case ComponentKind::Pkcs11:
      return kPkcs11Functions;
    case ComponentKind::CardLibrary:
      return kCardLibraryFunctions;
    case ComponentKind::Capi:
      break;
  }
  return kCapiFunctions;
}

std::optional<std::size_t> functionRow(ComponentKind kind, std::string_view name) {
  const std::span<const FunctionRow> table = functionTableFor(kind);
  const auto row = std::find_if(table.begin(), table.end(),
                                [&](const FunctionRow& r) { return r.name == name; });
  if (row == table.end()) return std::nullopt;
  return static_cast<std::size_t>(row - table.begin());
}

PreparedCall prepareComponentCall(const BridgeRequest& request, ComponentKind kind, AgentLog& log) {
  const std::string_view name = request.methodValue.narrowView();
  log.logInfo("execute Function", name);
  log.logRequestParameters(request);

  PreparedCall call;
  const std::optional<std::size_t> row = functionRow(kind, name);
  if (!row) {
    call.refusal = BridgeAnswer{-1, "Invalid Function name"};
    return call;
  }
  const FunctionRow& function = functionTableFor(kind)[*row];
  call.row = *row;
  call.shape = function.shape;
  call.site = function.site;
  return call;
}

BridgeAnswer makePreparedCall(const PreparedCall& call, const ComponentInstance& instance,
                              const BridgeRequest& request) {
  if (call.refusal) return *call.refusal;
  void* const entry = instance.entry(call.row);
  if (!entry) return {-1, ""};
  return {0, callThroughShape(call.shape, entry, request)};
}

void logCallResult(const BridgeAnswer& answer, AgentLog& log) {
  log.logInfo("Result", std::string_view(answer.text));
}

}  // namespace agent
