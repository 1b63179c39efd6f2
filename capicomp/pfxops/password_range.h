#pragma once
// The password length range that the PFX dialogs show and enforce.

#include <cstdint>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/state/component.h"

namespace capicomp {

// Stores the range, swapped when `min` is larger, a `min` of 0 or less as 0 and a `max` of 0
// or less as 16. Always 0.
std::int32_t PresetPasswdLengthRange(Component& component, std::int32_t min, std::int32_t max);

// The component's range as the PFX dialogs take it.
dialogs::PasswordRange pfxPasswordRange(const Component& component);

}  // namespace capicomp
