/*
 * Holds its own copy of the password for opening the signer's file, settled once at construction
 * and overwritten in memory before the string is freed.
 */
#include "capicomp/sign/signer_pfx_password.h"

#include <openssl/crypto.h>

#include "capicomp/signer/remembered_signer.h"

namespace capicomp {

SignerPfxPassword::~SignerPfxPassword() { OPENSSL_cleanse(text_.data(), text_.size()); }

SignerPfxPassword::SignerPfxPassword(Component& component, const std::string& fullPath) {
  if (auto remembered = rememberedPfxPassword(component, fullPath)) {
    text_.swap(*remembered);
  } else {
    text_ = component.signerCertPasswd;
  }
}

}  // namespace capicomp
