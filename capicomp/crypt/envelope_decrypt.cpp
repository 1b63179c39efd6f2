/*
 * Decrypts a Base64 PKCS#7 message to text. CertDecryptPkcs7 parses the message once and tries
 * openEnvelope on the personal store; if that ends in CRYPT_E_NO_DECRYPT_CERT, openWithPfxFile
 * asks for a PFX file and runs openEnvelope again on that file's store. Up to this point failures
 * travel as system statuses in OpenedEnvelope, and envelopeResultCode turns them into the
 * component's result codes.
 */
#include "capicomp/crypt/envelope_decrypt.h"

#include <openssl/err.h>

#include <climits>
#include <memory>

#include "capicomp/crypt/crypt_operation.h"
#include "capicomp/crypt/text_bytes.h"
#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/protected_key_dialog.h"
#include "capicomp/pfx/legacy_algorithms.h"
#include "capicomp/pfx/path_rules.h"
#include "capicomp/pfx/pfx_temp_store.h"
#include "capicomp/pfxops/password_range.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "capicomp/stores/personal_store.h"
#include "platform/store/key_container.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

constexpr std::uint32_t kInvalidMessageType = 0x8009200A;  // CRYPT_E_INVALID_MSG_TYPE
constexpr std::uint32_t kBadTag = 0x8009310B;              // CRYPT_E_ASN1_BADTAG

struct StatusCode {
  std::uint32_t status;
  std::int32_t code;
};

// A user-protected key's confirmation that could not be shown.
constexpr std::uint32_t kNoDialog = 0x8009000E;  // NTE_NO_MEMORY

// Searched by envelopeResultCode. A status without a row here, such as NTE_BAD_DATA, becomes
// kDecryptionError.
constexpr StatusCode kEnvelopeCodes[] = {
    {platform::ERROR_CANCELLED, code::kUserCancelled},
    {kNoDialog, code::kMemoryAllocation},
    {platform::NTE_BAD_KEY, code::kInappropriateKeyUsage},
    {platform::NTE_BAD_ALGID, code::kInvalidPkcs7Format},
    {kInvalidMessageType, code::kInvalidPkcs7Format},
    {platform::CRYPT_E_NO_DECRYPT_CERT, code::kNoDecryptionCertificate},
};

// A serial number is unique only within its issuer, so both must match. The two compare functions
// return 0 for equal values.
bool addressedTo(const PKCS7_RECIP_INFO& recipient, X509* certificate) {
  const PKCS7_ISSUER_AND_SERIAL* id = recipient.issuer_and_serial;
  return id && X509_NAME_cmp(id->issuer, X509_get_issuer_name(certificate)) == 0 &&
         ASN1_INTEGER_cmp(id->serial, X509_get0_serialNumber(certificate)) == 0;
}

bool addressedToAny(STACK_OF(PKCS7_RECIP_INFO) * recipients, X509* certificate) {
  // The count of a null stack is -1, so a message without recipients matches no certificate.
  for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(recipients); ++i) {
    if (addressedTo(*sk_PKCS7_RECIP_INFO_value(recipients, i), certificate)) return true;
  }
  return false;
}

OpenedEnvelope failure(std::uint32_t status) { return {status, {}}; }

// The second attempt, with the keys of a PFX file the user names in dialog 202; the result
// code of its failure, or 0 with `opened` filled.
std::int32_t openWithPfxFile(Component& component, PKCS7& message, OpenedEnvelope& opened) {
  dialogs::PfxFileValues values;
  const auto answer =
      dialogs::askPfxFile(component.profile.dialogLanguage, values, pfxPasswordRange(component));
  if (answer != dialogs::Answer::ok) return setResult(component, dialogs::resultOf(answer));
  PfxTempStore pfx;
  const std::int32_t opening = pfx.open(joinPathBySeparator(values.directory, values.fileName),
                                        values.password, platform::CRYPT_EXPORTABLE);
  if (opening != code::kSuccess) {
    // Whatever kept the file from opening, the result code is the same; the particular cause is
    // passed on only as the system error.
    return setResult(component, code::kCertificateNotFound, pfx.lastError());
  }
  // A PFX file without a matching recipient gives CRYPT_E_NO_DECRYPT_CERT again. This time it is
  // recorded as a failure, and there is no further attempt.
  opened = openEnvelope(message, *pfx.store(), component.profile.dialogLanguage);
  if (opened.status != 0) {
    return setResult(component, envelopeResultCode(opened.status), opened.status);
  }
  return code::kSuccess;
}

OpenedEnvelope decryptWith(PKCS7& message, X509* certificate, EVP_PKEY* key) {
  const ossl::Ptr<BIO> out(BIO_new(BIO_s_mem()));
  if (!out) throw std::bad_alloc();
  ERR_clear_error();
  if (PKCS7_decrypt(&message, key, certificate, out.get(), PKCS7_BINARY) != 1) {
    return failure(platform::NTE_BAD_DATA);
  }
  char* data = nullptr;
  // The pointer leads into memory that the BIO owns. The plain text must be taken into `content`
  // before the wipe below, which would otherwise leave only zeros to hand on, and the wipe must
  // come before the BIO is freed on return.
  const long length = BIO_get_mem_data(out.get(), &data);
  OpenedEnvelope opened;
  opened.content.assign({reinterpret_cast<const std::uint8_t*>(data),
                         static_cast<std::size_t>(length < 0 ? 0 : length)});
  OPENSSL_cleanse(data, static_cast<std::size_t>(length < 0 ? 0 : length));
  return opened;
}

}  // namespace

OpenedEnvelope openEnvelope(PKCS7& message, platform::CertificateStore& store,
                            InterfaceLanguage language) {
  // `d` is a union, so `d.enveloped` may be read only after the type test has passed.
  if (!PKCS7_type_is_enveloped(&message) || !message.d.enveloped ||
      !message.d.enveloped->enc_data) {
    return failure(kInvalidMessageType);
  }
  loadLegacyAlgorithms();
  const X509_ALGOR* algorithm = message.d.enveloped->enc_data->algorithm;
  // Tested before the search for a key, so a message with an unknown content cipher fails without
  // asking the user to confirm anything.
  if (!algorithm || !EVP_get_cipherbyobj(algorithm->algorithm)) {
    return failure(platform::NTE_BAD_ALGID);
  }
  STACK_OF(PKCS7_RECIP_INFO)* recipients = message.d.enveloped->recipientinfo;
  // A recipient certificate whose key cannot be used is passed over for a later one; its
  // status is the answer when none can.
  std::uint32_t status = platform::CRYPT_E_NO_DECRYPT_CERT;
  for (const auto& entry : store.certificates()) {
    const auto& der = entry.certificate.der;
    // d2i_X509 advances the pointer it is given, so it gets a copy rather than the start of the
    // data.
    const unsigned char* cursor = der.data();
    const ossl::Ptr<X509> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate || !addressedToAny(recipients, certificate.get())) continue;
    // Only a PlatformError moves the search on to the next certificate. A declined or failed
    // confirmation and a failed decryption both return from inside the block, even if a later
    // certificate would also match.
    try {
      const auto acquired = platform::acquireCertificatePrivateKey(entry.certificate);
      // Needs the acquired container and key specification, and comes before the key handle is
      // taken, so a refusal ends the attempt with the key unused.
      const auto consent = dialogs::confirmProtectedKeyUse(
          *acquired.container, acquired.keySpec, dialogs::KeyUse::decrypt, CertInfo(der), language);
      if (consent != dialogs::Answer::ok) {
        return failure(consent == dialogs::Answer::cancelled ? platform::ERROR_CANCELLED
                                                             : kNoDialog);
      }
      const auto key = acquired.container->privateKeyHandle(acquired.keySpec);
      return decryptWith(message, certificate.get(), key.get());
    } catch (const platform::PlatformError& error) {
      // A certificate without key information is no decryption certificate.
      if (error.status() != platform::CRYPT_E_NOT_FOUND &&
          status == platform::CRYPT_E_NO_DECRYPT_CERT) {
        // Keeps the first telling failure: if one certificate gives NTE_BAD_KEY and a later one
        // something else, NTE_BAD_KEY is returned. When the status stays CRYPT_E_NO_DECRYPT_CERT,
        // CertDecryptPkcs7 goes on to the PFX file.
        status = error.status();
      }
    }
  }
  return failure(status);
}

std::int32_t envelopeResultCode(std::uint32_t status) {
  for (const auto& row : kEnvelopeCodes) {
    if (row.status == status) return row.code;
  }
  return code::kDecryptionError;
}

std::string CertDecryptPkcs7(Component& component, std::string_view strCipher,
                             std::int32_t dwFlags) {
  const auto der = beginDecryption(component, strCipher);
  if (!der) return {};
  if (!requireUnprotected(component)) return {};
  const unsigned char* cursor = der->data();
  const ossl::Ptr<PKCS7> message(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der->size())));
  if (!message) {
    setResult(component, code::kDecryptionError, kBadTag);
    return {};
  }
  auto personal = openPersonalStore(component);
  if (!personal) return {};
  OpenedEnvelope opened = openEnvelope(*message, *personal, component.profile.dialogLanguage);
  // Lets go of the personal store before the PFX dialog can keep the user waiting.
  personal.reset();
  if (opened.status == platform::CRYPT_E_NO_DECRYPT_CERT) {
    // No result is recorded here on failure, as openWithPfxFile has done so on each of its failing
    // paths. On success it has replaced `opened` with the decrypted content.
    if (openWithPfxFile(component, *message, opened) != code::kSuccess) return {};
  } else if (opened.status != 0) {
    setResult(component, envelopeResultCode(opened.status), opened.status);
    return {};
  }
  return bytesText(opened.content.bytes(), dwFlags);
}

}  // namespace capicomp
