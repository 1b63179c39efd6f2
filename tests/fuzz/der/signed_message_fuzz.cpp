// Arbitrary bytes as the DER of a message to verify, through the signed-message check and
// through VerifyPKCS7 as its Base64 text: no crash, no unbounded allocation, no content
// longer than the input, and results replaced only by a verification that succeeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/token/token_layer.h"
#include "pkcs11comp/verify/signed_message_check.h"
#include "pkcs11comp/verify/verify_pkcs7.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pkcs11comp::token::initialiseCryptoLibrary(false);
  const pkcs11comp::SignedMessage message =
      pkcs11comp::checkSignedMessage(std::span(data, size), size);
  if (message.content.size() > size) std::abort();
  if ((message.status == pkcs11comp::SignedMessageStatus::kOk) !=
      static_cast<bool>(message.signer)) {
    std::abort();
  }

  pkcs11comp::componentState().verifiedContent = "unchanged";
  const int code = pkcs11comp::VerifyPKCS7(pkcs11comp::base64Encode(std::span(data, size)));
  const bool replaced = pkcs11comp::componentState().verifiedContent != "unchanged";
  // 36880: the signer's certificate did not extract after the content was stored.
  if ((code == 0 || code == 36880) != replaced) std::abort();
  return 0;
}
