#pragma once
// Key containers: named sets of RSA keys, at most one per key spec (AT_KEYEXCHANGE,
// AT_SIGNATURE), each with its exportable and user-protected flags. Containers are shared
// by every process of the user and by every installed provider (key_provider.h); they live in
// userDataDirectory() + "/certstore.db", the private keys as PKCS#8 sealed with the user's
// data-protection key. A key that is not exportable never leaves its container: no operation
// here returns its private half in any form.
//
// Failures throw PlatformError: an unknown provider name NTE_KEYSET_NOT_DEF, a provider type
// that does not match the name NTE_BAD_PROV_TYPE, a missing container NTE_BAD_KEYSET, an
// existing one on create NTE_EXISTS, a key spec without a key NTE_NO_KEY, a private export of
// a non-exportable key NTE_BAD_KEY_STATE, a key length other than 1024/2048/4096 NTE_BAD_FLAGS,
// a key spec other than AT_KEYEXCHANGE/AT_SIGNATURE NTE_BAD_ALGID, a digest of the wrong
// length NTE_BAD_DATA (also a failed decryption), an empty container name
// ERROR_INVALID_PARAMETER; database faults as in sqlite.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ossl.h"
#include "platform/store/certificate_store.h"

namespace platform {

inline constexpr std::uint32_t CRYPT_EXPORTABLE = 0x1;
inline constexpr std::uint32_t CRYPT_USER_PROTECTED = 0x2;
inline constexpr std::uint32_t CRYPT_ARCHIVABLE = 0x4000;

// Digests signDigest() accepts. Md5Sha1 is the 36-byte MD5 digest followed by the SHA-1
// digest, signed without a DigestInfo; the others are wrapped in their DigestInfo.
enum class HashAlgorithm { Md5, Sha1, Sha256, Md5Sha1 };

struct KeyInfo {
  std::uint32_t bits = 0;
  std::uint32_t flags = 0;  // CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED as generated or imported
};

class KeyContainer {
 public:
  virtual ~KeyContainer() = default;

  virtual const std::string& name() const = 0;
  // The provider the container was opened through.
  virtual const std::string& providerName() const = 0;
  virtual std::uint32_t providerType() const = 0;

  // The key of this key spec, or nullopt when the container holds none.
  virtual std::optional<KeyInfo> keyInfo(std::uint32_t keySpec) const = 0;
  // Generates an RSA key (public exponent 65537) of `bits` (1024, 2048 or 4096) for the key spec,
  // replacing an earlier key of that spec. `flags`: CRYPT_EXPORTABLE, CRYPT_USER_PROTECTED
  // (recorded; no prompt is shown), CRYPT_ARCHIVABLE (a key that is not exportable can still be
  // exported through this object until it is destroyed, so its creator can check or archive
  // it); the key length in the upper 16 bits is ignored.
  virtual void generateKey(std::uint32_t keySpec, std::uint32_t bits, std::uint32_t flags) = 0;
  // Stores an RSA private key for the key spec with `flags` (as for generateKey), replacing an
  // earlier one.
  virtual void importPrivateKey(std::uint32_t keySpec, const EVP_PKEY& key,
                                std::uint32_t flags) = 0;

  // The public key as PUBLICKEYBLOB (key_blob.h) or as a public EVP_PKEY.
  virtual std::vector<std::uint8_t> exportPublicKeyBlob(std::uint32_t keySpec) const = 0;
  virtual ossl::Ptr<EVP_PKEY> publicKey(std::uint32_t keySpec) const = 0;
  // The private key as PRIVATEKEYBLOB or as an EVP_PKEY; only for an exportable key or one
  // this object generated or imported as archivable.
  virtual std::vector<std::uint8_t> exportPrivateKeyBlob(std::uint32_t keySpec) const = 0;
  virtual ossl::Ptr<EVP_PKEY> exportPrivateKey(std::uint32_t keySpec) const = 0;

  // PKCS#1 v1.5 signature of a finished digest, most significant byte first (reverse it for
  // the little-endian order of CryptSignHash).
  virtual std::vector<std::uint8_t> signDigest(std::uint32_t keySpec, HashAlgorithm algorithm,
                                               std::span<const std::uint8_t> digest) const = 0;
  // PKCS#1 v1.5 decryption of `ciphertext` (most significant byte first), as a recipient of
  // an envelope does with its encrypted content key.
  virtual std::vector<std::uint8_t> decrypt(std::uint32_t keySpec,
                                            std::span<const std::uint8_t> ciphertext) const = 0;
  // An RSA EVP_PKEY for OpenSSL's message functions (PKCS7_decrypt, PKCS7_sign, X509_REQ_sign):
  // it carries only the public numbers, its private operations run inside this container, and
  // it works for non-exportable keys too. It stays usable after the container object is gone.
  virtual ossl::Ptr<EVP_PKEY> privateKeyHandle(std::uint32_t keySpec) const = 0;

  // The certificate kept beside the key of this key spec (KP_CERTIFICATE: where a hardware
  // provider keeps it on its token). A new key of that spec drops it. Setting throws
  // NTE_NO_KEY when the container has no key of that spec, NTE_BAD_DATA for empty bytes.
  virtual void setCertificate(std::uint32_t keySpec, std::span<const std::uint8_t> der) = 0;
  // Nullopt when none was set.
  virtual std::optional<std::vector<std::uint8_t>> certificate(std::uint32_t keySpec) const = 0;
};

// Creates a new, empty container (CRYPT_NEWKEYSET). It is stored together with its first key,
// in one transaction, so that a creation cut short (a killed process, a failed generation)
// leaves no container without a key behind; until then only the returned object knows it.
// Throws NTE_EXISTS when a container of the name is stored, now or by the time the first key
// is.
std::unique_ptr<KeyContainer> createKeyContainer(std::string_view providerName,
                                                 std::uint32_t providerType,
                                                 std::string_view container);
// Creates a new, empty container that lives in this process only (in this copy of the
// library), for keys needed for a while, such as those of a PFX file being read: nothing is
// written for it, so it works where the user's store takes no writes, and nothing of it
// outlives the process. It is found by name like a stored one (not by keyContainerNames())
// until it is deleted or persisted, and opened before a stored one of the same name. Nothing
// of the user's store is read or made for it either, so reading a PFX file leaves a new
// profile without one. Throws NTE_EXISTS when a volatile container of the name exists.
std::unique_ptr<KeyContainer> createVolatileKeyContainer(std::string_view providerName,
                                                         std::uint32_t providerType,
                                                         std::string_view container);
// Stores a volatile container with its keys and certificates, in one transaction, in place of
// the volatile one. Throws NTE_BAD_KEYSET when there is no volatile container of the name,
// NTE_NO_KEY when it holds no key (a stored container always holds one), NTE_EXISTS when a
// stored one has the name.
void persistKeyContainer(std::string_view container);
// Opens an existing container, volatile or stored.
std::unique_ptr<KeyContainer> openKeyContainer(std::string_view providerName,
                                               std::uint32_t providerType,
                                               std::string_view container);
// Deletes a container with all its keys (CRYPT_DELETEKEYSET).
void deleteKeyContainer(std::string_view providerName, std::uint32_t providerType,
                        std::string_view container);

// The names of every stored key container of the user, in creation order.
std::vector<std::string> keyContainerNames();

// The private key of a certificate, reached through its key-provider information: opens the
// container and checks that the key of that key spec is the certificate's public key. Throws
// CRYPT_E_NOT_FOUND when the certificate has no key-provider information, NTE_BAD_KEY when
// the container's key does not belong to the certificate, and the errors of openKeyContainer.
struct AcquiredKey {
  std::unique_ptr<KeyContainer> container;
  std::uint32_t keySpec = 0;
};
AcquiredKey acquireCertificatePrivateKey(const Certificate& certificate);

}  // namespace platform
