#pragma once
// Opening PKCS#7 EnvelopedData with the keys of the personal store, or of a PFX file the
// user names when the store holds none of the recipients.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/dialogs/protected_key_dialog.h"
#include "capicomp/state/byte_buffer.h"
#include "capicomp/state/component.h"
#include "platform/ossl.h"
#include "platform/store/certificate_store.h"

namespace capicomp {

struct OpenedEnvelope {
  // 0, or the system status: CRYPT_E_INVALID_MSG_TYPE for a message that is not enveloped,
  // NTE_BAD_ALGID for a content cipher this platform lacks, CRYPT_E_NO_DECRYPT_CERT when no
  // recipient certificate of `store` has a key, NTE_BAD_KEY when a recipient's key is not the
  // certificate's, NTE_BAD_DATA (or the key container's status) when decryption fails.
  std::uint32_t status = 0;
  ByteBuffer content;
};

// The content of `message`, decrypted with the key of the first certificate of `store` that
// it is addressed to (issuer and serial number) and whose private key can be acquired. A
// user-protected key is used once the user confirms (in `language`); ERROR_CANCELLED when
// the user cancelled, NTE_NO_MEMORY when the confirmation could not be shown.
OpenedEnvelope openEnvelope(PKCS7& message, platform::CertificateStore& store,
                            InterfaceLanguage language);

// The result code of a status above: 5017, 5042, 9006, 5070, 5002, or 9005 for any other.
std::int32_t envelopeResultCode(std::uint32_t status);

// The plain text of the Base64 message (dwFlags 0x800: narrow text). Empty text on failure:
// 5005 for an empty text, 9002 when it is not Base64, 1500 in protected mode, 5201 when the
// personal store cannot be opened, the codes of envelopeResultCode, and on the PFX route
// 5070 (Cancel) and 5010 (the file cannot be opened).
std::string CertDecryptPkcs7(Component& component, std::string_view strCipher,
                             std::int32_t dwFlags);

}  // namespace capicomp
