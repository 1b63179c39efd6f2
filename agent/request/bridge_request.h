#pragma once
// One parsed bridge query. Lives for one request.

#include <array>
#include <optional>
#include <string>

#include "agent/request/typed_buffer.h"

namespace agent {

struct ParameterPair {
  TypedBuffer name;   // narrow: "Param1" .. "Param9" when the key was sent
  TypedBuffer value;  // wide: the decoded value; empty when absent
};

struct BridgeRequest {
  static constexpr int kParameterCount = 9;

  TypedBuffer methodKey;    // narrow: "InitDLL" or "ExecMethod"
  TypedBuffer methodValue;  // narrow, raw: library file name or function name
  TypedBuffer dllToken;     // narrow, raw
  std::array<ParameterPair, kParameterCount> params;  // params[0] is Param1
  // The request's Origin header as sent (the page's origin); absent when there was none.
  std::optional<std::string> origin;
};

}  // namespace agent
