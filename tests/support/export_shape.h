#pragma once
// The agent's call shape that an export's C declaration has: texts are T, numbers N, in
// argument order, then the result. Tables of the agent compare their rows with it, so a row
// that would pass a number where the export reads a text pointer is caught.

#include <cstdint>
#include <string>
#include <type_traits>

#include "agent/bridge/call_shape.h"
#include "platform/bstr.h"

namespace nuvarel::test_support {

template <typename Argument>
constexpr char argumentLetter() {
  static_assert(std::is_same_v<Argument, const char16_t*> || std::is_same_v<Argument, std::int32_t>);
  return std::is_same_v<Argument, const char16_t*> ? 'T' : 'N';
}

template <typename Export>
struct DeclaredShape;
template <typename Result, typename... Arguments>
struct DeclaredShape<Result (*)(Arguments...)> {
  static std::string text() {
    static_assert(std::is_same_v<Result, BSTR> || std::is_same_v<Result, std::int32_t>);
    const std::string letters{argumentLetter<Arguments>()...};
    return (letters.empty() ? "None" : letters) +
           (std::is_same_v<Result, BSTR> ? "_Text" : "_Number");
  }
};

// The shape's name as the enumeration spells it.
inline std::string shapeName(agent::CallShape shape) {
  using agent::CallShape;
  switch (shape) {
#define NUVAREL_SHAPE(name) \
  case CallShape::name:     \
    return #name;
    NUVAREL_SHAPE(None_Number) NUVAREL_SHAPE(None_Text) NUVAREL_SHAPE(N_Number)
    NUVAREL_SHAPE(N_Text) NUVAREL_SHAPE(T_Number) NUVAREL_SHAPE(T_Text) NUVAREL_SHAPE(TT_Number)
    NUVAREL_SHAPE(TN_Number) NUVAREL_SHAPE(TN_Text) NUVAREL_SHAPE(NN_Number)
    NUVAREL_SHAPE(TNN_Number) NUVAREL_SHAPE(TNN_Text) NUVAREL_SHAPE(TTNN_Text)
    NUVAREL_SHAPE(TTTNN_Number) NUVAREL_SHAPE(TTTNN_Text) NUVAREL_SHAPE(TTTTN_Number)
    NUVAREL_SHAPE(TTTTNN_Number) NUVAREL_SHAPE(TTTTTNN_Number) NUVAREL_SHAPE(TTTNTNN_Number)
#undef NUVAREL_SHAPE
  }
  return "?";
}

}  // namespace nuvarel::test_support

// The declared shape of a flat export, by the export's name.
#define NUVAREL_DECLARED_SHAPE(name) \
  std::pair<const std::string, std::string>(#name, \
      ::nuvarel::test_support::DeclaredShape<decltype(&::name)>::text())
