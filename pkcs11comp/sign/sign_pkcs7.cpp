/*
 * Produces PKCS#7 messages along two paths. Texts and whole files become a byte span for
 * signAttachedData, which picks the token or PFX signer and embeds the content. The big-file path
 * hashes the file as a stream, puts that digest into signed attributes, has signSha1Digest sign
 * the hash of those attributes, and assembles a detached message around the result. Either path
 * writes pkcs7Result only once the signature exists, and GetPKCS7Data reads it from there.
 */
#include "pkcs11comp/sign/sign_pkcs7.h"

#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <span>

#include "pkcs11comp/sign/attached_signed_data.h"
#include "platform/der/certificate_parts.h"
#include "pkcs11comp/sign/detached_signed_data.h"
#include "pkcs11comp/sign/file_choice.h"
#include "pkcs11comp/sign/input_file.h"
#include "pkcs11comp/sign/sha1.h"
#include "pkcs11comp/sign/sign_pkcs1.h"
#include "pkcs11comp/sign/utf16le_bytes.h"
#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/state/error_codes.h"
#include "pkcs11comp/token/token_layer.h"
#include "platform/ossl.h"
#include "platform/text.h"

namespace pkcs11comp {
namespace {

// Token-mode details of the attached builder, by AttachedSignStep.
constexpr std::array<const char*, 9> kTokenStepDetails{
    "Crypto Lib Error (PKCS7_new)!!",      "openssl PKCS7_set_type Error!!",
    "openssl PKCS7_add_signature Error!!", "openssl PKCS7_add_certificate Error!!",
    "openssl PKCS7_dataInit Error!!",      "openssl BIO_write Error!!",
    "openssl BIO_flush Error!!",           "openssl PKCS7_dataFinal Error!!",
    "openssl i2d_PKCS7 Error!!",
};

// A missing value and an empty span both give code 28672 and differ only in the detail. The bytes
// are borrowed, so the caller's buffer must live until this returns.
int signAttachedData(std::optional<std::span<const std::uint8_t>> data) {
  ComponentState& state = componentState();
  resetLastError();
  // Any type other than 1 counts as token mode, including the initial value 2. This branch returns
  // on each of its paths, so the code after it deals with the PFX signer alone.
  if (state.tokenType != 1) {
    if (!state.cryptoInitialised) return fail(err::NotInitialised, "No init crypto!!");
    if (!data) return fail(err::Parameter, "no signdata!!");
    if (data->empty()) return fail(err::Parameter, "no signdataSize!!");
    if (!token::hasCurrentSlot()) return fail(err::NotInitialised, "no slot!!");
    if (!state.selectedSigner.complete()) {
      return fail(err::CertNotFound, "No Cert or No PriveateKey!!");
    }
    AttachedSignature signature =
        signAttached(state.selectedSigner.cert.get(), state.selectedSigner.key.get(), *data);
    if (!signature.ok) {
      // The failed step's number is the index into the table, so the rows must stay in the order
      // of AttachedSignStep; step 5, for example, reads "openssl BIO_write Error!!".
      return fail(err::SignFailed, kTokenStepDetails[static_cast<int>(signature.failedStep)]);
    }
    state.pkcs7Result = base64Encode(signature.der);
    return err::Success;
  }

  if (!data) return fail(err::Parameter, "no signdata!!");
  if (data->empty()) return fail(err::Parameter, "no signdataSize!!");
  if (!state.pfx.cert) return fail(err::PfxNoCert, "no pkcs12Cert_NoCert!!");
  if (!state.pfx.key) return fail(err::PfxNoKey, "no pkcs12Cert_NoKey!!");
  // Left-over entries (engine loading at start-up) would read as a failure of this run.
  ERR_clear_error();
  AttachedSignature signature = signAttached(state.pfx.cert.get(), state.pfx.key.get(), *data);
  // Only a failure of the first step has its own text in PFX mode; later steps share the
  // PKCS7_dataFinal text below.
  if (!signature.ok && signature.failedStep == AttachedSignStep::kNew) {
    return fail(err::SignFailed, "Crypto Lib Error(PKCS7_new)!!");
  }
  // A queued OpenSSL error counts as failure even when the builder reports success, which is why
  // the queue is emptied before signing. It is emptied again here so that these entries do not
  // outlive the run.
  if (!signature.ok || ERR_peek_error() != 0) {
    ERR_clear_error();
    return fail(err::SignFailed, "Crypto Lib Error(PKCS7_dataFinal)!!");
  }
  state.pkcs7Result = base64Encode(signature.der);
  return err::Success;
}

// Whether `certificate` encodes to exactly `der`.
bool encodesTo(X509* certificate, std::span<const std::uint8_t> der) {
  // With a null pointer i2d_X509 allocates the buffer itself, and `owner` frees it on return. The
  // length is tested for an error and against the size of `der` before the bytes are compared, so
  // the comparison stays inside both buffers.
  unsigned char* encoded = nullptr;
  const int length = i2d_X509(certificate, &encoded);
  const ossl::Memory<> owner(encoded);
  return length > 0 && static_cast<std::size_t>(length) == der.size() &&
         std::equal(der.begin(), der.end(), encoded);
}

// The span points into the caller's text without a copy. A missing text stays nullopt instead of
// becoming an empty span, so the two get different error details.
std::optional<std::span<const std::uint8_t>> asBytes(std::optional<std::u16string_view> text) {
  if (!text) return std::nullopt;
  return utf16leBytes(*text);
}

}  // namespace

int SignPKCS7(std::optional<std::u16string_view> toSigndata) {
  return signAttachedData(asBytes(toSigndata));
}

int SignPKCS7UTF8(std::optional<std::u16string_view> text) {
  if (!text) return signAttachedData(std::nullopt);
  // This string owns the bytes that the span below refers to, so it has to stay in scope during
  // the call.
  const std::string utf8 = platform::toUtf8(*text);
  return signAttachedData(
      std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
}

int SignPKCS7ByFile(std::optional<std::string_view> toSignFilePath) {
  const std::string path = fileToUse(toSignFilePath, kSignatureFileTitle);
  std::optional<std::vector<std::uint8_t>> content = readWholeFile(path);
  // No reset is needed before this, since fail overwrites both code and detail; with content
  // present, signAttachedData does its own reset.
  if (!content) return fail(err::FileNotFound, "No File Err!");
  return signAttachedData(*content);
}

int SignPKCS7ByBigFile(std::optional<std::u16string_view> toSignFilePath) {
  std::optional<std::string> given;
  if (toSignFilePath) given = platform::toUtf8(*toSignFilePath);
  const std::string path = fileToUse(given, kSignatureFileTitle);
  ComponentState& state = componentState();
  resetLastError();

  // The whole file is hashed before the certificate is looked at, so an unreadable file is
  // reported ahead of a missing selection.
  const StreamedDigest fileDigest = sha1OfFile(path);
  if (fileDigest.status == StreamedDigestStatus::kNoData) {
    return fail(err::Parameter, "Param : toSignFilePath has no data!");
  }
  if (fileDigest.status == StreamedDigestStatus::kReadError) {
    return fail(err::Parameter, "Param : toSignFilePath could not be read!");
  }

  // Shared by four failures: nothing selected, text that does not decode, a certificate whose
  // parts cannot be read, and one that differs from the signer's.
  constexpr const char* kNoCertificate = "Error select certificate for Signature!";
  if (state.selectedCert.base64.empty()) return fail(err::CertEnumerate, kNoCertificate);
  std::optional<Bytes> certificate = base64DecodeCertificate(state.selectedCert.base64);
  if (!certificate) return fail(err::CertEnumerate, kNoCertificate);
  std::optional<CertificateParts> parts = readCertificateParts(*certificate);
  if (!parts) return fail(err::CertEnumerate, kNoCertificate);
  // The SignerInfo names the selected certificate, so it must be the certificate of the key
  // that signs: a selection left from the token or another PFX file would give a signature
  // that names the wrong signer. Without a signing key the signature step reports that.
  X509* signingCertificate =
      state.tokenType == 1 ? state.pfx.cert.get() : state.selectedSigner.cert.get();
  if (signingCertificate != nullptr && !encodesTo(signingCertificate, *certificate)) {
    return fail(err::CertEnumerate, kNoCertificate);
  }

  // The same attribute bytes are hashed for the signature and later embedded in the message.
  // Building them a second time could pick up another signing time, and the signature would no
  // longer match.
  const der::Bytes attributes = signedAttributesSet(fileDigest.digest, std::time(nullptr));
  const DigestSignature signature = signSha1Digest(sha1(attributes));
  if (signature.code != err::Success) {
    // Keeps the code from the signing step but replaces the detail it recorded.
    return fail(signature.code, "Error MERO_SignSHA1Hashed() for Signature!");
  }
  state.pkcs7Result =
      base64Encode(detachedSignedData(*certificate, *parts, attributes, signature.signature));
  resetLastError();
  return err::Success;
}

std::string GetPKCS7Data() { return componentState().pkcs7Result; }

}  // namespace pkcs11comp
