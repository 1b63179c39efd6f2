#pragma once
// The hardware addresses of the computer's network adapters.

#include <optional>
#include <string>

#include "capicomp/state/component.h"

namespace capicomp {

// Every adapter but the loopback that has a hardware address, in the system's interface
// order, as "%02X-%02X-%02X-%02X-%02X-%02X" of the address's first six bytes, joined by LF.
// nullopt when the adapters cannot be listed or none has an address.
std::optional<std::string> adapterAddresses();

// The addresses above; 1500 in protected mode, 5001 without them (empty text then).
std::string GetMacAddress(Component& component);

}  // namespace capicomp
