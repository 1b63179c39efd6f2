/*
 * Builds a Base64 SignedData message from a text and the chosen signer. The content digest, or the
 * digest of attributes that contain it, is signed first; the certificates are gathered afterwards
 * and everything is encoded in one go. The message parts are mostly views into local buffers and
 * the component's certificate bytes, so these must stay unchanged until the encoding is done.
 */
#include "capicomp/sign/sign_pkcs7.h"

#include <ctime>

#include "capicomp/sign/sign_flags.h"
#include "capicomp/sign/signed_data.h"
#include "capicomp/sign/signer_key.h"
#include "capicomp/sign/signing_confirmation.h"
#include "capicomp/sign/signing_content.h"
#include "capicomp/state/base64.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "capicomp/stores/cert_info.h"
#include "platform/store/certificate_chain.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

// A chain is refused when it has an error other than an untrusted root, unless it is one
// whose certificates are merely out of their validity times.
bool chainRefused(std::uint32_t status) {
  using namespace platform;
  if (status == CERT_TRUST_NO_ERROR) return false;
  if ((status & (CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED)) != 0) return false;
  constexpr std::uint32_t kBroken =
      CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
  // An untrusted root alone passes, as for a self-signed issuer that is not installed. With a bad
  // signature as well, the first test refuses it; an incomplete chain without the root bit is
  // refused by the second.
  return (status & kBroken) != 0 || (status & CERT_TRUST_IS_UNTRUSTED_ROOT) == 0;
}

}  // namespace

std::string SignPkcs7(Component& component, std::u16string_view strContent, std::int32_t dwFlags) {
  auto signer = findSignerKey(component, strContent, code::kSignFailed);
  if (!signer || !confirmSigning(component, strContent, dwFlags, signer->certificate.der)) {
    return {};
  }
  const auto content = signingContent(strContent, dwFlags);

  using platform::HashAlgorithm;
  const HashAlgorithm algorithm =
      (dwFlags & kSignMd5) != 0 ? HashAlgorithm::Md5 : HashAlgorithm::Sha1;
  const auto contentDigest = digestOf(algorithm, content);

  const auto certificateDer = component.signerCertBytes.bytes();
  const auto parts = platform::der::readCertificateParts(certificateDer);
  const CertInfo certificate(certificateDer);
  if (!parts || !certificate.decoded()) {
    setResult(component, code::kInvalidCertificateFormat, certificate.decodeError());
    return {};
  }

  // One clock reading serves both the signing time attribute and the chain check, so the two
  // agree.
  const std::time_t now = std::time(nullptr);
  platform::der::Bytes attributes;
  if ((dwFlags & kSignWithAttributes) != 0) attributes = signedAttributesSet(contentDigest, now);
  // With attributes the signature covers the digest of their DER set, which ties in the content
  // through its messageDigest; without them it covers the content digest directly.
  const auto toBeSigned = attributes.empty() ? contentDigest : digestOf(algorithm, attributes);

  if (!acquireSignerKey(component, *signer)) return {};
  const auto signature = signDigest(component, *signer, algorithm, toBeSigned);
  if (!signature) return {};

  SignedDataParts message;
  message.algorithm = algorithm;
  message.signer = *parts;
  message.attributesSet = attributes;
  message.signature = *signature;
  // A detached message leaves `content` unset, although the signature still depends on the text.
  if ((dwFlags & kSignDetached) == 0) message.content = content;

  // Declared outside the branches because message.certificates holds views into its elements until
  // the message is encoded.
  platform::CertificateChain chain;
  // No certificates wins over the chain: with 0x300 no chain is built and none is embedded.
  if ((dwFlags & kSignNoCertificates) == 0) {
    if ((dwFlags & kSignWithChain) != 0) {
      try {
        chain = platform::buildCertificateChain(certificateDer, nullptr, now);
      } catch (const platform::PlatformError& error) {
        setResult(component, code::kChainMissing, error.status());
        return {};
      }
      if (chainRefused(chain.errorStatus)) {
        setResult(component, code::kChainMissing);
        return {};
      }
      for (const auto& element : chain.certificates) message.certificates.emplace_back(element);
    } else {
      message.certificates.push_back(certificateDer);
    }
  }

  auto text = base64Encode(signedDataContentInfo(message));
  if (!text) {
    setResult(component, code::kMemoryAllocation);
    return {};
  }
  return std::move(*text);
}

}  // namespace capicomp
