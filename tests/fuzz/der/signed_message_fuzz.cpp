// Arbitrary bytes as the DER of a message to verify: no crash, no unbounded allocation, and
// content never longer than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pkcs11comp/verify/signed_message_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pkcs11comp::SignedMessage message =
      pkcs11comp::checkSignedMessage(std::span(data, size), size);
  if (message.content.size() > size) std::abort();
  if ((message.status == pkcs11comp::SignedMessageStatus::kOk) != static_cast<bool>(message.signer)) {
    std::abort();
  }
  return 0;
}
