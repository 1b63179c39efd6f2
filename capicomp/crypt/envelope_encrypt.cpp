/*
 * Encrypts a text for one or more certificates and returns a Base64 PKCS#7 message.
 * CertEncryptPkcs7 checks the plain text first and the recipients next: stripPem removes the
 * framing, and recipientsOf turns the decoded bytes into a stack of distinct certificates. Then
 * envelope encrypts the content once for the whole stack.
 */
#include "capicomp/crypt/envelope_encrypt.h"

#include <openssl/err.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "capicomp/crypt/crypt_operation.h"
#include "capicomp/pfx/legacy_algorithms.h"
#include "capicomp/state/base64.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "platform/ossl.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

// The status a decoder gives bytes that are not the structure it expects.
constexpr std::uint32_t kCryptBadTag = 0x8009310B;  // CRYPT_E_ASN1_BADTAG

constexpr std::string_view kPemMarkers[] = {
    "-----BEGIN CERTIFICATE-----",
    "-----END CERTIFICATE-----",
    "-----BEGIN PKCS #7-----",
    "-----END PKCS #7-----",
};

// Only these markers and the line breaks go: any other framing stays and fails the decoding.
std::string stripPem(std::string_view text) {
  std::string bare(text);
  for (const auto marker : kPemMarkers) {
    // Each search starts again at the front, so repeated markers go as well as the first.
    for (std::size_t at; (at = bare.find(marker)) != std::string::npos;)
      bare.erase(at, marker.size());
  }
  std::erase_if(bare, [](char c) { return c == '\r' || c == '\n'; });
  return bare;
}

// An empty stack with status 0 means that the bytes were a PKCS#7 message but gave no certificate;
// kCryptBadTag means that they were neither a message nor a single certificate.
struct Recipients {
  ossl::X509Stack certificates{sk_X509_new_null()};
  std::uint32_t status = 0;  // why there are none
};

void addDistinct(Recipients& recipients, std::vector<std::vector<std::uint8_t>>& seen,
                 X509* certificate) {
  auto der = ossl::certificateDer(certificate);
  // Compares whole DER encodings, so a certificate carried twice becomes one recipient. One whose
  // encoding comes back empty is left out.
  if (der.empty() || std::find(seen.begin(), seen.end(), der) != seen.end()) return;
  // The stack needs a reference of its own, because the message or certificate that recipientsOf
  // parsed is freed when it returns. If the push fails, that reference has to be released here.
  X509_up_ref(certificate);
  if (sk_X509_push(recipients.certificates.get(), certificate) <= 0) {
    X509_free(certificate);
    throw std::bad_alloc();
  }
  seen.push_back(std::move(der));
}

Recipients recipientsOf(std::span<const std::uint8_t> der) {
  Recipients recipients;
  if (!recipients.certificates) throw std::bad_alloc();
  std::vector<std::vector<std::uint8_t>> seen;
  const unsigned char* cursor = der.data();
  const ossl::Ptr<PKCS7> message(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
  if (message) {
    // Stays null for message types that carry no certificates. The count of a null stack is -1, so
    // the loop is then skipped.
    STACK_OF(X509)* carried = nullptr;
    if (PKCS7_type_is_signed(message.get()) && message->d.sign) {
      carried = message->d.sign->cert;
    } else if (PKCS7_type_is_signedAndEnveloped(message.get()) && message->d.signed_and_enveloped) {
      carried = message->d.signed_and_enveloped->cert;
    }
    for (int i = 0; i < sk_X509_num(carried); ++i) {
      addDistinct(recipients, seen, sk_X509_value(carried, i));
    }
    return recipients;
  }
  // The failed PKCS#7 attempt may have moved the cursor, so the second attempt sets it back to the
  // start.
  cursor = der.data();
  const ossl::Ptr<X509> single(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // The decoder stops where the certificate ends; comparing the cursor with the end of the data
  // refuses a certificate followed by other bytes.
  if (single && cursor == der.data() + der.size()) {
    addDistinct(recipients, seen, single.get());
  } else {
    recipients.status = kCryptBadTag;
  }
  return recipients;
}

const EVP_CIPHER* contentCipher(std::int32_t iAlgorithm) {
  switch (iAlgorithm) {
    case kEnvelopeDes:
      return EVP_des_cbc();
    case kEnvelopeRc4:
      return EVP_rc4();
    default:
      return EVP_des_ede3_cbc();
  }
}

std::optional<std::vector<std::uint8_t>> envelope(const Recipients& recipients,
                                                  std::span<const std::uint8_t> content,
                                                  std::int32_t iAlgorithm) {
  // BIO_new_mem_buf takes an int and treats a negative length as a request to measure a terminated
  // string, so an oversized length must not reach the cast.
  if (content.size() > INT_MAX) return std::nullopt;
  const ossl::Ptr<BIO> input(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!input) return std::nullopt;
  // PKCS7_BINARY keeps the content byte for byte; without it line endings would be converted to
  // the MIME form.
  const ossl::Ptr<PKCS7> message(PKCS7_encrypt(recipients.certificates.get(), input.get(),
                                               contentCipher(iAlgorithm), PKCS7_BINARY));
  if (!message) return std::nullopt;
  unsigned char* encoded = nullptr;
  // Given a null pointer, i2d_PKCS7 allocates the buffer itself. `owner` takes it before the
  // length is tested, so both returns below free it.
  const int length = i2d_PKCS7(message.get(), &encoded);
  const ossl::Memory<> owner(encoded);
  if (length <= 0) return std::nullopt;
  return std::vector<std::uint8_t>(encoded, encoded + length);
}

}  // namespace

std::string CertEncryptPkcs7(Component& component, std::u16string_view strPlainText,
                             std::string_view strCertB64, std::int32_t iAlgorithm,
                             std::int32_t dwFlags) {
  const auto plain = beginEncryption(component, strPlainText, dwFlags);
  if (!plain) return {};
  if (!requireText(component, strCertB64)) return {};
  const std::string bare =
      strCertB64.starts_with("-----") ? stripPem(strCertB64) : std::string(strCertB64);
  // Either accepted structure begins with the DER sequence tag 0x30. Its top six bits are 001100,
  // or 12, which Base64 writes as 'M', so a text with another first letter is refused without
  // decoding.
  const auto der = bare.starts_with('M') ? base64Decode(bare) : std::nullopt;
  if (!der) {
    setResult(component, code::kInvalidCertificateFormat);
    return {};
  }
  const Recipients recipients = recipientsOf(*der);
  if (sk_X509_num(recipients.certificates.get()) <= 0) {
    setResult(component, code::kInvalidCertificateFormat, recipients.status);
    return {};
  }
  // Must come before envelope, since OpenSSL keeps single DES and RC4 in its legacy provider.
  loadLegacyAlgorithms();
  ERR_clear_error();
  const auto message = envelope(recipients, plain->bytes(), iAlgorithm);
  if (!message) {
    setResult(component, code::kEncryptionError, platform::NTE_FAIL);
    return {};
  }
  return encryptedText(component, *message);
}

}  // namespace capicomp
