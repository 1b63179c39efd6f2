#pragma once
// The confirmation a page can ask for before its text is signed (dialog 201).

#include <cstdint>
#include <span>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// True without asking unless `flags` has 0x8000; otherwise whether the person pressed OK in
// dialog 201 showing the text and the signer. False after recording 5070 (Cancel) or 5002
// (no dialog can be shown).
bool confirmSigning(Component& component, std::u16string_view content, std::int32_t flags,
                    std::span<const std::uint8_t> signerCertificate);

}  // namespace capicomp
