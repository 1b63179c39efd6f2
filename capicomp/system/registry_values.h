#pragma once
// Values a page keeps in the user's registry (and reads from the machine's). A name is a key
// path relative to the hive root, a backslash and a value name (empty: the key's default
// value); it addresses the registry store only and never becomes a file path.
//
// Each sets the result to 0 first and leaves the system error alone. Failures: 5005 for an
// empty name or one without a backslash, 1500 in protected mode, 5906 when the key cannot be
// opened or created or the value cannot be written.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// A string value as it is; a DWORD as signed decimal. A missing value, another type, or a
// string of more than 255 bytes gives an empty text with result 0.
std::string RegReadHKCU(Component& component, std::string_view name);
std::string RegReadHKLM(Component& component, std::string_view name);

std::int32_t RegWriteHKCUInt(Component& component, std::string_view name, std::int32_t dw);
std::int32_t RegWriteHKCUStr(Component& component, std::string_view name, std::string_view str);

}  // namespace capicomp
