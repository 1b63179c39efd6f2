/*
 * Calls an untyped export pointer with the argument and result types its shape stands for.
 * Templates build a constant table with one row per shape, holding the argument count, the
 * signature and a lambda that casts the pointer and converts the parameters. The public functions
 * look up a row and read or call it.
 */
#include "agent/bridge/call_shape.h"

#include <array>
#include <utility>

#include "agent/bridge/call_arguments.h"
#include "platform/bstr.h"
#include "platform/text.h"

namespace agent {
namespace {

struct T {
  static constexpr char kLetter = 'T';
  using Type = const char16_t*;
  static Type from(const TypedBuffer& value) { return textArgument(value); }
};

struct N {
  static constexpr char kLetter = 'N';
  using Type = std::int32_t;
  static Type from(const TypedBuffer& value) { return numberArgument(value); }
};

struct NumberResult {
  static constexpr bool kText = false;
  using Type = std::int32_t;
  static std::string take(Type result) { return std::to_string(result); }
};

struct TextResult {
  static constexpr bool kText = true;
  using Type = BSTR;
  static std::string take(Type result) {
    // Takes ownership before the conversion, so the BSTR is freed even if that throws.
    const platform::UniqueBstr owned(result);
    const std::size_t length = platform::wideLength(owned.get());
    return platform::toUtf8({owned.get() ? owned.get() : u"", length});
  }
};

template <typename Result, typename... Args, std::size_t... I>
std::string invoke(void* entry, const BridgeRequest& request, std::index_sequence<I...>) {
  using Export = typename Result::Type (*)(typename Args::Type...);
  return Result::take(reinterpret_cast<Export>(entry)(Args::from(request.params[I].value)...));
}

struct ShapeCall {
  int argumentCount;
  ShapeSignature signature;
  std::string (*call)(void* entry, const BridgeRequest& request);
};

// Static storage for the letters, so the string_view in a signature stays valid. T, N, N gives
// "TNN" with length 3; the closing zero is not counted and keeps the array from being empty when
// there are no arguments.
template <typename... Args>
struct KindLetters {
  static constexpr char text[] = {Args::kLetter..., '\0'};
};

template <typename Result, typename... Args>
constexpr ShapeCall shape() {
  // More arguments than this would index past the request's parameters.
  static_assert(sizeof...(Args) <= BridgeRequest::kParameterCount);
  return {sizeof...(Args),
          {{KindLetters<Args...>::text, sizeof...(Args)}, Result::kText},
          [](void* entry, const BridgeRequest& request) {
            return invoke<Result, Args...>(entry, request, std::index_sequence_for<Args...>{});
          }};
}

// In the order of CallShape.
constexpr std::array<ShapeCall, kCallShapeCount> kShapeCalls = {
    shape<NumberResult>(),
    shape<TextResult>(),
    shape<NumberResult, N>(),
    shape<TextResult, N>(),
    shape<NumberResult, T>(),
    shape<TextResult, T>(),
    shape<NumberResult, T, T>(),
    shape<NumberResult, T, N>(),
    shape<TextResult, T, N>(),
    shape<NumberResult, N, N>(),
    shape<NumberResult, T, N, N>(),
    shape<TextResult, T, N, N>(),
    shape<TextResult, T, T, N, N>(),
    shape<NumberResult, T, T, T, N, N>(),
    shape<TextResult, T, T, T, N, N>(),
    shape<NumberResult, T, T, T, T, N>(),
    shape<NumberResult, T, T, T, T, N, N>(),
    shape<NumberResult, T, T, T, T, T, N, N>(),
    shape<NumberResult, T, T, T, N, T, N, N>(),
};

// Enumerators start at 1 and rows at 0: T_Number is 5 and uses row 4. A value outside the
// enumeration makes at() throw std::out_of_range; 0 does too, as it wraps to a huge index.
const ShapeCall& shapeCall(CallShape shape) {
  return kShapeCalls.at(static_cast<std::size_t>(shape) - 1);
}

}  // namespace

int argumentCount(CallShape shape) { return shapeCall(shape).argumentCount; }

ShapeSignature shapeSignature(CallShape shape) { return shapeCall(shape).signature; }

std::string callThroughShape(CallShape shape, void* entry, const BridgeRequest& request) {
  return shapeCall(shape).call(entry, request);
}

}  // namespace agent
