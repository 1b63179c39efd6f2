/*
 * Assembles a PKCS#10 request from nested DER pieces. Version, subject, public key and empty
 * attributes form the request info; the container signs its digest, and info, algorithm and
 * signature are then wrapped together. The container is asked only for the public key and the
 * signature, so private key material does not pass through here. Encoding failures leave as
 * PlatformError, the type enrolment catches.
 */
#include "capicomp/keys/certificate_request.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/der/der_writer.h"
#include "platform/der/oids.h"
#include "platform/ossl.h"
#include "platform/store/key_provider.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

namespace der = platform::der;
namespace oid = platform::der::oid;

[[noreturn]] void encodingFailed(const char* step) {
  throw platform::PlatformError(platform::NTE_FAIL, std::string("certificate request: ") + step);
}

// Written by hand rather than through X509_NAME, whose encoder converts every string to UTF-8
// on the way and refuses the surrogate units of a name outside the Basic Multilingual Plane.
der::Bytes subjectName(std::u16string_view commonName) {
  const auto attribute =
      der::sequence({der::objectIdentifier(oid::kCommonName), der::bmpString(commonName)});
  // A distinguished name is a sequence of sets of attributes; this one has a single set with a
  // single attribute.
  return der::sequence({der::constructed(der::kSet, {attribute})});
}

der::Bytes subjectPublicKeyInfo(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  const int size = i2d_PUBKEY(key, &out);
  // i2d_PUBKEY allocates the buffer because `out` starts null. The owner frees it on every way
  // out, the throw below included.
  const ossl::Memory<> owner(out);
  if (size <= 0) encodingFailed("public key");
  return der::Bytes(out, out + size);
}

}  // namespace

std::vector<std::uint8_t> buildCertificateRequest(const platform::KeyContainer& container,
                                                  std::uint32_t keySpec,
                                                  std::u16string_view commonName,
                                                  std::uint32_t providerType) {
  // This one choice sets the digest, the container's hash and the algorithm identifier together;
  // if they disagreed, the signature would not verify.
  const bool sha256 = providerType == platform::PROV_RSA_AES;
  const EVP_MD* digest = sha256 ? EVP_sha256() : EVP_sha1();
  const auto hash = sha256 ? platform::HashAlgorithm::Sha256 : platform::HashAlgorithm::Sha1;
  const der::ByteView signatureAlgorithm = sha256 ? der::ByteView(oid::kSha256WithRsaEncryption)
                                                  : der::ByteView(oid::kSha1WithRsaEncryption);

  const auto publicKey = container.publicKey(keySpec);
  // The attributes field is not optional in PKCS#10, so an empty set is still written, as a tag
  // and a zero length.
  const der::Bytes noAttributes{der::kContext0, 0x00};
  const auto requestInfo = der::sequence({der::smallInteger(0), subjectName(commonName),
                                          subjectPublicKeyInfo(publicKey.get()), noAttributes});

  std::vector<std::uint8_t> digestBytes(static_cast<std::size_t>(EVP_MD_get_size(digest)));
  // The digest covers the whole encoding, outer tag and length included, and the same bytes go
  // into the result unchanged.
  if (EVP_Digest(requestInfo.data(), requestInfo.size(), digestBytes.data(), nullptr, digest,
                 nullptr) != 1) {
    encodingFailed("digest");
  }
  const auto signature = container.signDigest(keySpec, hash, digestBytes);
  return der::sequence({requestInfo, der::sequence({der::objectIdentifier(signatureAlgorithm)}),
                        der::bitString(signature)});
}

}  // namespace capicomp
