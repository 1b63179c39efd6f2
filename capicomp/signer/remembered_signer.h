#pragma once
// The signer shared with the user's other processes through the component's sharedSettings:
// media, certificate, thumbprint, and for a PFX file its directory, file name and password
// (kept only in the platform's user-bound protected form).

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

}  // namespace capicomp
