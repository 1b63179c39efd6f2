#include "capicomp/sign/signer_pfx_password.h"

#include <openssl/crypto.h>

namespace capicomp {

SignerPfxPassword::~SignerPfxPassword() { OPENSSL_cleanse(text_.data(), text_.size()); }

SignerPfxPassword signerPfxPassword(Component& component, const std::string& /*fullPath*/) {
  return SignerPfxPassword(component.signerCertPasswd);
}

}  // namespace capicomp
