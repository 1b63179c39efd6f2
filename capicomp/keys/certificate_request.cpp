#include "capicomp/keys/certificate_request.h"

#include <openssl/objects.h>

#include "platform/ossl.h"
#include "platform/store/key_provider.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

struct AlgorithmFree {
  void operator()(X509_ALGOR* algorithm) const noexcept { X509_ALGOR_free(algorithm); }
};

[[noreturn]] void encodingFailed(const char* step) {
  throw platform::PlatformError(platform::NTE_FAIL, std::string("certificate request: ") + step);
}

// BMPString content: the UTF-16 units as given, most significant byte first.
std::vector<unsigned char> bmpBytes(std::u16string_view text) {
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
  }
  return bytes;
}

std::vector<std::uint8_t> encode(X509_REQ* request, int (*i2d)(X509_REQ*, unsigned char**)) {
  unsigned char* out = nullptr;
  const int size = i2d(request, &out);
  const ossl::Memory<> owner(out);
  if (size <= 0) encodingFailed("encoding");
  return std::vector<std::uint8_t>(out, out + size);
}

int encodeRequest(X509_REQ* request, unsigned char** out) { return i2d_X509_REQ(request, out); }

}  // namespace

std::vector<std::uint8_t> buildCertificateRequest(const platform::KeyContainer& container,
                                                  std::uint32_t keySpec,
                                                  std::u16string_view commonName,
                                                  std::uint32_t providerType) {
  const bool sha256 = providerType == platform::PROV_RSA_AES;
  const int signatureNid = sha256 ? NID_sha256WithRSAEncryption : NID_sha1WithRSAEncryption;
  const EVP_MD* digest = sha256 ? EVP_sha256() : EVP_sha1();
  const auto hash = sha256 ? platform::HashAlgorithm::Sha256 : platform::HashAlgorithm::Sha1;

  const auto publicKey = container.publicKey(keySpec);
  ossl::Ptr<X509_REQ> request(X509_REQ_new());
  ossl::Ptr<X509_NAME> subject(X509_NAME_new());
  const auto cn = bmpBytes(commonName);
  if (!request || !subject || X509_REQ_set_version(request.get(), 0) != 1 ||
      X509_NAME_add_entry_by_NID(subject.get(), NID_commonName, V_ASN1_BMPSTRING, cn.data(),
                                 static_cast<int>(cn.size()), -1, 0) != 1 ||
      X509_REQ_set_subject_name(request.get(), subject.get()) != 1 ||
      X509_REQ_set_pubkey(request.get(), publicKey.get()) != 1) {
    encodingFailed("request information");
  }

  const auto toBeSigned = encode(request.get(), i2d_re_X509_REQ_tbs);
  std::vector<std::uint8_t> digestBytes(static_cast<std::size_t>(EVP_MD_get_size(digest)));
  if (EVP_Digest(toBeSigned.data(), toBeSigned.size(), digestBytes.data(), nullptr, digest,
                 nullptr) != 1) {
    encodingFailed("digest");
  }
  const auto signatureBytes = container.signDigest(keySpec, hash, digestBytes);

  std::unique_ptr<X509_ALGOR, AlgorithmFree> algorithm(X509_ALGOR_new());
  ossl::Ptr<ASN1_STRING> signature(ASN1_BIT_STRING_new());
  if (!algorithm || !signature ||
      X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(signatureNid), V_ASN1_UNDEF, nullptr) != 1 ||
      X509_REQ_set1_signature_algo(request.get(), algorithm.get()) != 1 ||
      ASN1_BIT_STRING_set(signature.get(), const_cast<std::uint8_t*>(signatureBytes.data()),
                          static_cast<int>(signatureBytes.size())) != 1) {
    encodingFailed("signature");
  }
  // A whole number of bytes: no unused bits for the encoder to work out.
  ASN1_STRING* bits = signature.get();
  bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
  bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
  X509_REQ_set0_signature(request.get(), signature.release());
  return encode(request.get(), encodeRequest);
}

}  // namespace capicomp
