#pragma once
// A SoftHSM2 token and PFX files made by tools/provision-token.sh in a private folder, with
// HOME and the XDG folders pointed there. Provisioning failures fail the test loudly.

#include <string>

#include "tests/pkcs11comp/sign/crypto_fixture.h"

namespace pkcs11comp::testing {

class ProvisionedToken {
 public:
  // Provisions once per process; later calls return the same folder.
  static const ProvisionedToken& get();

  std::string file(const std::string& name) const { return folder_.file("token/" + name); }
  const std::string& pin() const { return pin_; }
  const std::string& pfxPassword() const { return pfxPassword_; }

 private:
  ProvisionedToken();

  TempFolder folder_;
  std::string pin_ = "1234";
  std::string pfxPassword_ = "pfx-pass";
};

// Token mode on the provisioned token, logged in, with the signing certificate selected.
// Returns the first non-zero code of SetTokenType, GetCardStatus, Login and SelectCert.
int enterTokenMode();
// PFX mode with `pfxFile` (a file of the provisioned folder) loaded and selected.
int enterPfxMode(const std::string& pfxFile);

}  // namespace pkcs11comp::testing
