#pragma once
// Where a key container keeps its keys: the user's database, or the memory of this process for
// a volatile container (key_container.h). Internal to platform/store.

#include <openssl/crypto.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/key_container.h"

namespace platform {

// Bytes that hold key material, wiped when they go out of scope.
struct SecretBytes {
  std::vector<std::uint8_t> bytes;
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  SecretBytes& operator=(SecretBytes&&) = default;
  ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// One key of a container as kept: its kind (AT_KEYEXCHANGE or AT_SIGNATURE; a container holds
// at most one of each), its numbers, its public key as SubjectPublicKeyInfo DER and its
// private key as PKCS#8 DER, and the certificate kept beside it.
struct KeptKey {
  std::uint32_t keySpec = 0;
  KeyInfo info;
  std::vector<std::uint8_t> publicDer;
  SecretBytes privatePkcs8;
  std::optional<std::vector<std::uint8_t>> certificate;
};

class KeyStorage {
 public:
  virtual ~KeyStorage() = default;

  // Each nullopt when there is no key of that kind (or no certificate beside it).
  virtual std::optional<KeyInfo> keyInfo(std::uint32_t keySpec) const = 0;
  virtual std::optional<std::vector<std::uint8_t>> publicDer(std::uint32_t keySpec) const = 0;
  virtual std::optional<SecretBytes> privatePkcs8(std::uint32_t keySpec) const = 0;
  virtual std::optional<std::vector<std::uint8_t>> certificate(std::uint32_t keySpec) const = 0;
  // Keeps `key` (without a certificate), replacing an earlier key of its kind. Throws
  // NTE_BAD_KEYSET when the container was deleted meanwhile, NTE_EXISTS when a container of
  // its name was stored meanwhile.
  virtual void storeKey(const KeptKey& key) = 0;
  // False when there is no key of that kind.
  virtual bool storeCertificate(std::uint32_t keySpec, std::span<const std::uint8_t> der) = 0;
};

// The volatile containers of this process (of this copy of the library).
// A new, empty one of that provider; throws NTE_EXISTS when one of the name exists.
std::unique_ptr<KeyStorage> createVolatileStorage(std::string_view name,
                                                  std::string_view providerName,
                                                  std::uint32_t providerType);
// The one of that name, or null.
std::unique_ptr<KeyStorage> openVolatileStorage(std::string_view name);
// Forgets it; false when there was none.
bool deleteVolatileStorage(std::string_view name);

struct VolatileContents {
  std::string providerName;
  std::uint32_t providerType = 0;
  std::vector<KeptKey> keys;
};
// What it holds, or nullopt when there is none.
std::optional<VolatileContents> volatileContents(std::string_view name);

}  // namespace platform
