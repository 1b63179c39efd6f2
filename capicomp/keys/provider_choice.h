#pragma once
// Choosing the provider that later key generation uses.

#include <cstdint>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// Selects an installed provider by its exact name; either RSA+AES name selects the RSA+AES
// provider where it is available and the enhanced provider otherwise. 5005 for an empty
// name, 5046 (the choice unchanged) for a name that is not installed. The provider's own
// type comes with it, so a provider of type 1 chosen where the default is of type 24 can be
// opened.
std::int32_t SetProviderName(Component& component, std::string_view name);

}  // namespace capicomp
