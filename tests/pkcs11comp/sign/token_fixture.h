#pragma once
// The signing suites' SoftHSM2 token and PFX files, with HOME and the XDG folders pointed into
// its folder. Provisioning failures fail the test loudly.

#include <string>

#include "tests/pkcs11comp/sign/crypto_fixture.h"
#include "tests/support/soft_token.h"

namespace pkcs11comp::testing {

using nuvarel::test_support::SoftToken;

// The SoftHSM2 token of the process, provisioned on first use; HOME, the XDG folders and the
// component's module list point at it from then on.
const SoftToken& provisionedToken();

// Token mode on the provisioned token, logged in, with the signing certificate selected.
// Returns the first non-zero code of SetTokenType, GetCardStatus, Login and SelectCert.
int enterTokenMode();
// PFX mode with `pfxFile` (a file of the provisioned folder) loaded and selected.
int enterPfxMode(const std::string& pfxFile);

}  // namespace pkcs11comp::testing
