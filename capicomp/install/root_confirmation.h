#pragma once
// The user's consent before a certificate becomes one of the user's trusted roots: trusted,
// it vouches for every certificate it issues, so a page must not add one behind the user's
// back. Without a display nothing can be asked and the answer is no.

#include "capicomp/stores/cert_info.h"

namespace capicomp {

// Asks whether the root `certificate` may be installed; true only for Yes.
bool confirmRootInstall(const CertInfo& certificate);

}  // namespace capicomp
