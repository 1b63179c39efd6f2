#pragma once
// Which function table serves a library, decided from its file name.

#include <cstdint>
#include <string_view>

namespace agent {

enum class ComponentKind : std::int32_t { Pkcs11 = 11, Capi = 12, CardLibrary = 13 };

// "pkcs11" in the name, ignoring ASCII case, wins over "card" and "atm"; any other name is
// a CAPI component.
ComponentKind componentKindFor(std::string_view fileName);

}  // namespace agent
