#include "agent/bridge/component_dispatch.h"

#include <algorithm>

#include "agent/bridge/export_binding.h"
#include "platform/bstr.h"

namespace agent {

BridgeAnswer dispatchComponentCall(const BridgeRequest& request, const ComponentSession& session,
                                   AgentLog& log, std::span<const FunctionRow> table) {
  const std::string_view name = request.methodValue.narrowView();
  log.logInfo("execute Function", name);
  log.logRequestParameters(request);

  BridgeAnswer answer;
  const auto row = std::find_if(table.begin(), table.end(),
                                [&](const FunctionRow& r) { return r.name == name; });
  if (row == table.end()) {
    answer = {-1, "Invalid Function name"};
  } else if (void* entry = session.module
                               ? bindExport(session.module, name, argumentCount(row->shape))
                               : nullptr) {
    answer = {0, callThroughShape(row->shape, entry, request)};
  } else {
    answer = {-1, ""};
  }

  log.logInfo("Result", std::string_view(answer.text));
  return answer;
}

BridgeAnswer callPkcs11Function(const BridgeRequest& request, const ComponentSession& session,
                                AgentLog& log) {
  BridgeAnswer answer = dispatchComponentCall(request, session, log, kPkcs11Functions);
  // Which module, slot and token this session now holds, for whoever reads the log.
  if (request.methodValue.narrowView() == "GetCardStatus" && answer.code == 0 &&
      answer.text == "0" && session.module) {
    using TokenInUse = BSTR (*)();
    if (auto describe = session.module.function<TokenInUse>("NuvarelTokenInUse")) {
      const BSTR text = describe();
      log.logInfo("Token in use", std::u16string_view(text, SysStringLen(text)));
      SysFreeString(text);
    }
  }
  return answer;
}

BridgeAnswer callCapiFunction(const BridgeRequest& request, const ComponentSession& session,
                              AgentLog& log) {
  return dispatchComponentCall(request, session, log, kCapiFunctions);
}

BridgeAnswer callCardLibraryFunction(const BridgeRequest& request, const ComponentSession& session,
                                     AgentLog& log) {
  return dispatchComponentCall(request, session, log, kCardLibraryFunctions);
}

}  // namespace agent
