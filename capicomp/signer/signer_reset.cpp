/*
 * Returns the component to having no signer, and reduces selection flags to the places a search
 * may use.
 */
#include "capicomp/signer/signer_reset.h"

#include <openssl/crypto.h>

namespace capicomp {

void resetSigner(Component& component) {
  component.signerMedia = kNoSigner;
  component.signerCertHash.clear();
  // Must come before clear(), which sets the length to zero but leaves the old characters in the
  // buffer.
  OPENSSL_cleanse(component.signerCertPasswd.data(), component.signerCertPasswd.size());
  component.signerCertPasswd.clear();
  component.signerCertFilePath.clear();
  component.signerCertFileName.clear();
  component.signerCertBytes.clear();
  component.signerProvider.reset();
  component.signerStore.reset();
}

std::int32_t mediaRuleOf(std::int32_t flags) {
  // Other bits are ignored: 0x8200 gives 2.
  const std::int32_t rule =
      (flags & 0x100 ? kMediaPersonalStore : 0) | (flags & 0x200 ? kMediaPfxFile : 0);
  return rule ? rule : kMediaPersonalStore | kMediaPfxFile;
}

}  // namespace capicomp
