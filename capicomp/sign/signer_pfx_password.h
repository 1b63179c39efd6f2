#pragma once
// The password a signing opens the signer's PFX file with.

#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// A password that is wiped when it goes.
class SignerPfxPassword {
 public:
  explicit SignerPfxPassword(std::string text) : text_(std::move(text)) {}
  ~SignerPfxPassword();
  SignerPfxPassword(const SignerPfxPassword&) = delete;
  SignerPfxPassword& operator=(const SignerPfxPassword&) = delete;

  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

// `signerCertPasswd`, unless the remembered signer of the user is a PFX file at the same
// path (case ignored): then its stored password, which a password change in another process
// keeps up to date.
SignerPfxPassword signerPfxPassword(Component& component, const std::string& fullPath);

}  // namespace capicomp
