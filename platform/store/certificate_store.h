#pragma once
// Certificate stores: the current user's system stores "MY" (personal), "CA" (intermediate
// authorities) and "ROOT" (trusted roots), kept in the user's data directory and shared by
// every process of the user, and memory stores that live as long as their object.
//
// A store is an ordered list of entries (insertion order). An entry is a DER certificate with
// its properties; the store keeps the bytes exactly as given and does not parse them beyond
// computing the thumbprint. Reading a system store always sees the latest committed state,
// also changes made by another process; every change is one transaction. Failures throw
// PlatformError (database faults as in sqlite.h).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Where a certificate's private key lives: the key container, the provider it is reached
// through and its key spec (AT_KEYEXCHANGE 1, AT_SIGNATURE 2).
struct KeyProviderInfo {
  std::string container;
  std::string providerName;
  std::uint32_t providerType = 0;
  std::uint32_t flags = 0;
  std::uint32_t keySpec = 0;

  bool operator==(const KeyProviderInfo&) const = default;
};

using Thumbprint = std::array<std::uint8_t, 20>;  // SHA-1 of the DER encoding

// SHA-1 of `der`.
Thumbprint thumbprintOf(std::span<const std::uint8_t> der);

struct Certificate {
  std::vector<std::uint8_t> der;
  std::optional<KeyProviderInfo> keyProviderInfo;
  std::optional<std::string> friendlyName;  // UTF-8
};

// One entry as read from a store. `id` identifies it within its store while it exists.
struct StoredCertificate {
  std::int64_t id = 0;
  Certificate certificate;
};

enum class AddDisposition {
  // Add a new entry even when an equal certificate is already present.
  Always,
  // Replace the first entry with the same DER encoding in place (keeping its position); its
  // properties become those of the new certificate. Without such an entry, append.
  ReplaceExisting,
  // As ReplaceExisting, but a property the new certificate lacks keeps the replaced entry's
  // value.
  ReplaceExistingInheritProperties,
};

// What addWithKey() did: the stored entry, and the key container it deleted.
using ContainerStillNeeded = std::function<bool(const std::string& container)>;

struct AddedWithKey {
  StoredCertificate stored;
  std::optional<std::string> deletedContainer;
};

class CertificateStore {
 public:
  virtual ~CertificateStore() = default;

  // Every entry in insertion order.
  virtual std::vector<StoredCertificate> certificates() = 0;
  // Adds `certificate` (with its properties) and returns the stored entry. Throws
  // ERROR_INVALID_PARAMETER for empty DER.
  virtual StoredCertificate add(const Certificate& certificate, AddDisposition disposition) = 0;
  // As add(), for a certificate installed with its own key. A system store that replaces an
  // entry whose key-provider information names a container the new entry does not name, and
  // that no entry of the user's system stores names any longer, deletes that container with
  // its keys in the same transaction; a container another entry still names stays. A memory
  // store owns no keys and only adds.
  // `stillNeeded` names the containers something outside the stores still relies on (a key
  // record of a request not yet accepted): those stay too.
  virtual AddedWithKey addWithKey(const Certificate& certificate, AddDisposition disposition,
                                  const ContainerStillNeeded& stillNeeded) = 0;
  // The first entry with this exact DER encoding, or with this thumbprint.
  virtual std::optional<StoredCertificate> findByDer(std::span<const std::uint8_t> der) = 0;
  virtual std::optional<StoredCertificate> findByThumbprint(const Thumbprint& thumbprint) = 0;
  // Removes the entry; false when it is no longer in the store.
  virtual bool remove(std::int64_t id) = 0;
  // Set (or with nullopt clear) one property of an entry. Throw CRYPT_E_NOT_FOUND when the
  // entry is no longer in the store.
  virtual void setKeyProviderInfo(std::int64_t id, const std::optional<KeyProviderInfo>& info) = 0;
  virtual void setFriendlyName(std::int64_t id, const std::optional<std::string>& name) = 0;
};

// The current user's system store "MY", "CA" or "ROOT" (ASCII case ignored); another name
// throws CRYPT_E_NOT_FOUND. The stores live in userDataDirectory() + "/certstore.db".
std::unique_ptr<CertificateStore> openSystemStore(std::string_view name);
// An empty store in memory.
std::unique_ptr<CertificateStore> openMemoryStore();

}  // namespace platform
