#pragma once
// The signer shared with the user's other processes through the component's sharedSettings:
// media, certificate, thumbprint, and for a PFX file its directory, file name and password
// (kept only in the platform's user-bound protected form).

#include <optional>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// The component's shared settings, opened on first use; may be not open (every operation on
// it then fails, which the callers ignore).
platform::cSharedMemory& sharedSettingsOf(Component& component);

// Takes the remembered signer into the component's signer fields when its certificate is
// still in the personal store or its PFX file; false (fields untouched) otherwise.
bool takeRememberedSigner(Component& component);

// Publishes the component's signer. Failures are ignored: nothing reaches the caller.
void rememberSigner(Component& component);

// The password stored with the remembered signer when it is the PFX file at `fullPath` (its
// stored directory and file name joined by rule B, case ignored); nullopt when the remembered
// signer is another one or its password does not unprotect. The caller wipes it.
std::optional<std::string> rememberedPfxPassword(Component& component, std::string_view fullPath);

// Replaces the password stored with the remembered signer when it is the PFX file at
// `fullPath` (as above), so that every process signing with it opens the file again.
// Failures are ignored.
void updateRememberedPfxPassword(Component& component, std::string_view fullPath,
                                 std::string_view password);

}  // namespace capicomp
