#pragma once
// The signer fields of the component object: their reset, and the media rule that says where
// a selection may look for a signer.

#include <cstdint>

#include "capicomp/state/component.h"

namespace capicomp {

inline constexpr std::int32_t kMediaPersonalStore = 1;
inline constexpr std::int32_t kMediaPfxFile = 2;

// No signer: media -1, hash, password (wiped), directory, file name and certificate empty, the
// kept provider and personal store released.
void resetSigner(Component& component);

// Bits 0x100 (personal store) and 0x200 (PFX file) of a selection's flags as the media rule
// 1, 2 or 3; neither bit gives 3, both.
std::int32_t mediaRuleOf(std::int32_t flags);

}  // namespace capicomp
