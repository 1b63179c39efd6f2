/*
 * Signs a text with the chosen signer's key and returns the bare signature as text. Control runs
 * from finding and acquiring the key through the user's confirmation, hashing and signing to the
 * final encoding, and the first step that fails ends it with an empty string.
 */
#include "capicomp/sign/sign_pkcs1.h"

#include <algorithm>

#include "capicomp/sign/sign_flags.h"
#include "capicomp/sign/signer_key.h"
#include "capicomp/sign/signing_confirmation.h"
#include "capicomp/sign/signing_content.h"
#include "capicomp/state/base64.h"
#include "capicomp/state/hex.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"

namespace capicomp {

std::string SignPkcs1(Component& component, std::u16string_view strContent, std::int32_t dwFlags) {
  auto signer = findSignerKey(component, strContent, code::kPersonalStoreAccessDenied);
  // Acquiring the key first means that the user is not asked to confirm a signature whose key
  // cannot be opened.
  if (!signer || !acquireSignerKey(component, *signer) ||
      !confirmSigning(component, strContent, dwFlags, signer->certificate.der)) {
    return {};
  }
  const auto content = signingContent(strContent, dwFlags);

  using platform::HashAlgorithm;
  HashAlgorithm algorithm = HashAlgorithm::Sha1;
  std::vector<std::uint8_t> digest;
  // MD5 wins when both digest bits are set: 0x3000 signs the plain MD5 digest.
  if ((dwFlags & kSignMd5) != 0) {
    algorithm = HashAlgorithm::Md5;
    digest = digestOf(HashAlgorithm::Md5, content);
  } else if ((dwFlags & kSignSha1OfMd5) != 0) {
    // The algorithm stays SHA-1 because the outer hash makes the signed value.
    digest = digestOf(HashAlgorithm::Sha1, digestOf(HashAlgorithm::Md5, content));
  } else {
    digest = digestOf(HashAlgorithm::Sha1, content);
  }

  auto signature = signDigest(component, *signer, algorithm, digest);
  if (!signature) return {};
  if ((dwFlags & kSignLittleEndian) != 0) std::reverse(signature->begin(), signature->end());
  if ((dwFlags & kSignBase64) == 0) return hexEncode(*signature);
  auto text = base64Encode(*signature);
  if (!text) {
    setResult(component, code::kMemoryAllocation);
    return {};
  }
  return std::move(*text);
}

}  // namespace capicomp
