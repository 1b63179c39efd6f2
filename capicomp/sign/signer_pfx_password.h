#pragma once
// The password a signing opens the signer's PFX file with.

#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// `signerCertPasswd`, unless the remembered signer of the user is a PFX file at the same
// path (case ignored): then its stored password, which a password change in another process
// keeps up to date. Wiped when it goes.
class SignerPfxPassword {
 public:
  SignerPfxPassword(Component& component, const std::string& fullPath);
  ~SignerPfxPassword();
  SignerPfxPassword(const SignerPfxPassword&) = delete;
  SignerPfxPassword& operator=(const SignerPfxPassword&) = delete;

  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace capicomp
