/*
 * Holds the single state object and records the outcome of operations in it, from which
 * GetErrorMsg composes its text.
 */
#include "pkcs11comp/state/component_state.h"

#include <string>

#include "pkcs11comp/state/error_codes.h"

namespace pkcs11comp {

ComponentState& componentState() {
  // Built on the first call, so it is ready even for code that runs during static initialisation.
  static ComponentState state;
  return state;
}

void setLastError(int code, std::string_view detail) {
  auto& state = componentState();
  state.errorCode = code;
  state.errorDetail = detail.empty() ? std::string("Success") : std::string(detail);
}

void resetLastError() { setLastError(err::Success, "Success"); }

int fail(int code, std::string_view detail) {
  setLastError(code, detail);
  return code;
}

int GetErrorCode() { return componentState().errorCode; }

std::string GetErrorMsg() {
  const auto& state = componentState();
  // Works on a copy, leaving the stored detail unchanged. Code 28672 with "no signdata!!" reads
  // "no signdata!!(28672)".
  std::string message = state.errorDetail;
  if (state.errorCode == 0 && message.empty()) message = "Success";
  const std::string code = std::to_string(state.errorCode);
  if (isKnownErrorCode(state.errorCode)) {
    message += "(" + code + ")";
  } else {
    message += "Undefined(" + code + ") ";
  }
  return message;
}

std::string GetDLLVersion() { return "4.2.3.30"; }

}  // namespace pkcs11comp
