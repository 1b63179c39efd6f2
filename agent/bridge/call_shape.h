#pragma once
// The argument lists and result types of the component exports the agent calls. An export
// takes UTF-16 texts (`const char16_t*`, possibly null) and 32-bit numbers (`std::int32_t`)
// and returns either a 32-bit number or a `BSTR` that the caller owns.
// Enumerator names spell the arguments (T text, N number) and the result.

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/request/bridge_request.h"

namespace agent {

enum class CallShape : std::uint8_t {
  None_Number = 1,
  None_Text,
  N_Number,
  N_Text,
  T_Number,
  T_Text,
  TT_Number,
  TN_Number,
  TN_Text,
  NN_Number,
  TNN_Number,
  TNN_Text,
  TTNN_Text,
  TTTNN_Number,
  TTTNN_Text,
  TTTTN_Number,
  TTTTNN_Number,
  TTTTTNN_Number,
  TTTNTNN_Number,
};

inline constexpr int kCallShapeCount = 19;

// How many arguments an export of this shape takes; argument n comes from Param n.
int argumentCount(CallShape shape);

// What a shape looks like from outside: one letter per argument (T text, N number) and
// whether the result is a text.
struct ShapeSignature {
  std::string_view argumentKinds;
  bool textResult;
};
ShapeSignature shapeSignature(CallShape shape);

// Calls `entry` as an export of `shape` with the request's parameters converted and returns
// the result as UTF-8 text: a number in decimal; a text copied up to its terminator and freed
// with SysFreeString; a null text as empty.
std::string callThroughShape(CallShape shape, void* entry, const BridgeRequest& request);

}  // namespace agent
