/*
 * Enciphers a text for the holder of a certificate and keeps the envelope as Base64 in the
 * component state, where GetCertEncryptedData picks it up. CertEncrypt decodes and parses the
 * certificate, has envelopeFor do the cryptography, and turns the step that failed into an error
 * text. The stored result changes on success only.
 */
#include "pkcs11comp/crypt/cert_encrypt.h"

#include <array>

#include "pkcs11comp/crypt/envelope.h"
#include "pkcs11comp/sign/utf16le_bytes.h"
#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/state/error_codes.h"
#include "platform/ossl.h"

namespace pkcs11comp {
namespace {

// Details by EnvelopeStep.
constexpr std::array<const char*, 10> kStepDetails{
    "certificate key is not RSA, cannot be a recipient!!",
    "openssl PKCS7_new error!!",
    "openssl PKCS7_set_type error!!",
    "openssl PKCS7_set_cipher error!!",
    "openssl PKCS7_add_recipient error!!",
    "openssl PKCS7_dataInit error!!",
    "openssl BIO_write error!!",
    "openssl BIO_flush error!!",
    "openssl PKCS7_dataFinal error!!",
    "openssl i2d_PKCS7 error!!",
};

}  // namespace

int CertEncrypt(std::optional<std::string_view> base64Cert,
                std::optional<std::u16string_view> encryptData) {
  resetLastError();
  if (!base64Cert || !encryptData) return fail(err::Parameter, "input para error!!");
  std::optional<Bytes> der = base64DecodeCertificate(*base64Cert);
  // Parsing advances this pointer, not the buffer's own. Undecodable Base64 skips d2i_X509 and
  // shares its error.
  const unsigned char* in = der ? der->data() : nullptr;
  ossl::Ptr<X509> certificate(der ? d2i_X509(nullptr, &in, static_cast<long>(der->size()))
                                  : nullptr);
  if (!certificate) return fail(err::RsaKeyEncrypt, "openssl d2i_X509 error!!");

  Envelope envelope = envelopeFor(certificate.get(), utf16leBytes(*encryptData));
  if (!envelope.ok) {
    // The enum value is the index, so both lists must keep the same order: kSetCipher is 3 and
    // picks the PKCS7_set_cipher text.
    return fail(err::RsaKeyEncrypt, kStepDetails[static_cast<int>(envelope.failedStep)]);
  }
  componentState().certEncryptResult = base64Encode(envelope.der);
  return err::Success;
}

std::string GetCertEncryptedData() { return componentState().certEncryptResult; }

}  // namespace pkcs11comp
