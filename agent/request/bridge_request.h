#pragma once
// One parsed bridge query. Lives for one request.

#include <array>
#include <optional>
#include <string>

#include "agent/request/typed_buffer.h"

namespace agent {

// The origin given to a request that a browser sent for a page without an Origin header (an
// image, a link, a form): its fetch-metadata headers tell it from a local program's. No
// browser sends it as an Origin, so no session opened with or without an Origin matches it.
inline constexpr char kPageWithoutOrigin[] = "(page without Origin)";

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
  // The request's Origin header as sent (the page's origin), or kPageWithoutOrigin; absent
  // when a local program sent none.
  std::optional<std::string> origin;
};

}  // namespace agent
