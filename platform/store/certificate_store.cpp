/*
 * Implements the certificate store interface twice: as a vector that lives with its object, and as
 * rows of an SQLite table, marked with the name of their store. In both, an add looks for an entry
 * with the same encoding unless the disposition is Always, and on a match replaces its properties
 * under the same id. The database store does its writes in a transaction, in which replacing an
 * entry can also delete the key container it named before. Equality is decided by the DER bytes;
 * the SHA-1 thumbprint serves as a search key.
 */
#include "platform/store/certificate_store.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/store/crypto_database.h"
#include "platform/store/status.h"

namespace platform {
namespace {

// The properties an add leaves on the entry that an equal certificate already had.
Certificate mergedForReplace(const Certificate& incoming, const Certificate& existing,
                             AddDisposition disposition) {
  Certificate result = incoming;
  // Only properties missing from `incoming` are inherited, and the key provider info only as a
  // whole. An add with the name "B" and no key info over an entry with the name "A" and a key
  // keeps that key and is named "B". With another disposition, a missing property clears the old
  // one.
  if (disposition == AddDisposition::ReplaceExistingInheritProperties) {
    if (!result.keyProviderInfo) result.keyProviderInfo = existing.keyProviderInfo;
    if (!result.friendlyName) result.friendlyName = existing.friendlyName;
  }
  return result;
}

void requireDer(const Certificate& certificate) {
  if (certificate.der.empty()) {
    throw PlatformError(ERROR_INVALID_PARAMETER, "empty certificate encoding");
  }
}

// Searches run through the entries in the order they were added, so the oldest of several equal
// ones is found. Callers get copies, and changes to those do not reach the store.
class MemoryStore final : public CertificateStore {
 public:
  std::vector<StoredCertificate> certificates() override { return entries_; }

  StoredCertificate add(const Certificate& certificate, AddDisposition disposition) override {
    requireDer(certificate);
    // Always skips the search, so one certificate can be present several times, each under its own
    // id.
    if (disposition != AddDisposition::Always) {
      if (auto* existing = findDer(certificate.der)) {
        // The entry keeps its id and its place in the vector.
        existing->certificate = mergedForReplace(certificate, existing->certificate, disposition);
        return *existing;
      }
    }
    entries_.push_back({++lastId_, certificate});
    return entries_.back();
  }

  AddedWithKey addWithKey(const Certificate& certificate, AddDisposition disposition,
                          const ContainerStillNeeded&) override {
    // No key container is touched here, so the callback is not asked and no deleted name is
    // reported.
    return {add(certificate, disposition), std::nullopt};
  }

  std::optional<StoredCertificate> findByDer(std::span<const std::uint8_t> der) override {
    const auto* entry = findDer(der);
    return entry ? std::optional(*entry) : std::nullopt;
  }

  std::optional<StoredCertificate> findByThumbprint(const Thumbprint& thumbprint) override {
    for (const auto& entry : entries_) {
      // Thumbprints are not kept in memory, so each comparison hashes the entry again.
      if (thumbprintOf(entry.certificate.der) == thumbprint) return entry;
    }
    return std::nullopt;
  }

  bool remove(std::int64_t id) override {
    return std::erase_if(entries_, [id](const StoredCertificate& e) { return e.id == id; }) > 0;
  }

  void setKeyProviderInfo(std::int64_t id, const std::optional<KeyProviderInfo>& info) override {
    // An unknown id throws here, through entry(), while remove() answers false.
    entry(id).certificate.keyProviderInfo = info;
  }

  void setFriendlyName(std::int64_t id, const std::optional<std::string>& name) override {
    entry(id).certificate.friendlyName = name;
  }

 private:
  // The pointer is valid only until entries_ next grows or shrinks.
  StoredCertificate* findDer(std::span<const std::uint8_t> der) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [der](const auto& e) {
      return std::ranges::equal(e.certificate.der, der);
    });
    return it == entries_.end() ? nullptr : &*it;
  }

  StoredCertificate& entry(std::int64_t id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [id](const StoredCertificate& e) { return e.id == id; });
    if (it == entries_.end()) throw PlatformError(CRYPT_E_NOT_FOUND, "certificate not in store");
    return *it;
  }

  std::vector<StoredCertificate> entries_;
  // Only goes up, so the id of a removed entry is not given out again; the first id is 1.
  std::int64_t lastId_ = 0;
};

// readRow() reads these columns by position, 0 to 7, so a change of order here must be made there
// too.
constexpr const char* kColumns =
    "id, der, kp_container, kp_provider, kp_type, kp_flags, kp_spec, friendly_name";

StoredCertificate readRow(const sqlite::Statement& s) {
  StoredCertificate entry{s.integer(0), {s.blob(1), std::nullopt, std::nullopt}};
  // A null container stands for the absence of the whole key provider info; bindKeyProviderInfo()
  // writes all five columns or nulls all five.
  if (!s.isNull(2)) {
    entry.certificate.keyProviderInfo = KeyProviderInfo{
        s.text(2), s.text(3), static_cast<std::uint32_t>(s.integer(4)),
        static_cast<std::uint32_t>(s.integer(5)), static_cast<std::uint32_t>(s.integer(6))};
  }
  if (!s.isNull(7)) entry.certificate.friendlyName = s.text(7);
  return entry;
}

// Binds the key-provider columns at `first`..`first + 4`.
void bindKeyProviderInfo(sqlite::Statement& s, int first,
                         const std::optional<KeyProviderInfo>& info) {
  if (!info) {
    for (int i = 0; i < 5; ++i) s.bindNull(first + i);
    return;
  }
  s.bind(first, info->container)
      .bind(first + 1, info->providerName)
      .bind(first + 2, std::int64_t{info->providerType})
      .bind(first + 3, std::int64_t{info->flags})
      .bind(first + 4, std::int64_t{info->keySpec});
}

void bindFriendlyName(sqlite::Statement& s, int index, const std::optional<std::string>& name) {
  if (name) {
    s.bind(index, *name);
  } else {
    s.bindNull(index);
  }
}

// Holds its own database connection and caches no rows, so each call sees what is stored at that
// time. Its queries name the store, except writeProperties(), which gets an id already found in
// this store, and the container check, which covers all stores.
class SystemStore final : public CertificateStore {
 public:
  explicit SystemStore(std::string name) : name_(std::move(name)), db_(openCryptoDatabase()) {}

  std::vector<StoredCertificate> certificates() override {
    auto s = db_.prepare(std::string("SELECT ") + kColumns +
                         " FROM certificates WHERE store = ? ORDER BY id");
    s.bind(1, name_);
    std::vector<StoredCertificate> result;
    while (s.step()) result.push_back(readRow(s));
    return result;
  }

  StoredCertificate add(const Certificate& certificate, AddDisposition disposition) override {
    return store(certificate, disposition, nullptr).stored;
  }

  AddedWithKey addWithKey(const Certificate& certificate, AddDisposition disposition,
                          const ContainerStillNeeded& stillNeeded) override {
    return store(certificate, disposition, &stillNeeded);
  }

  std::optional<StoredCertificate> findByDer(std::span<const std::uint8_t> der) override {
    // The thumbprint narrows the search and the comparison of `der` decides, so two encodings with
    // the same SHA-1 are not confused. Among duplicates the lowest id wins.
    auto s = db_.prepare(std::string("SELECT ") + kColumns +
                         " FROM certificates WHERE store = ? AND thumbprint = ? AND der = ?"
                         " ORDER BY id LIMIT 1");
    s.bind(1, name_).bind(2, thumbprintOf(der)).bind(3, der);
    return s.step() ? std::optional(readRow(s)) : std::nullopt;
  }

  std::optional<StoredCertificate> findByThumbprint(const Thumbprint& thumbprint) override {
    auto s = db_.prepare(std::string("SELECT ") + kColumns +
                         " FROM certificates WHERE store = ? AND thumbprint = ?"
                         " ORDER BY id LIMIT 1");
    s.bind(1, name_).bind(2, thumbprint);
    return s.step() ? std::optional(readRow(s)) : std::nullopt;
  }

  bool remove(std::int64_t id) override {
    sqlite::Transaction tx(db_);
    // The store name is part of the condition, so an id that belongs to another store removes
    // nothing.
    db_.prepare("DELETE FROM certificates WHERE store = ? AND id = ?")
        .bind(1, name_)
        .bind(2, id)
        .run();
    const bool removed = db_.changes() > 0;
    tx.commit();
    return removed;
  }

  void setKeyProviderInfo(std::int64_t id, const std::optional<KeyProviderInfo>& info) override {
    sqlite::Transaction tx(db_);
    auto s = db_.prepare(
        "UPDATE certificates SET kp_container = ?, kp_provider = ?, kp_type = ?, kp_flags = ?,"
        " kp_spec = ? WHERE store = ? AND id = ?");
    bindKeyProviderInfo(s, 1, info);
    s.bind(6, name_).bind(7, id).run();
    // Throws before the commit when no row matched the store and id.
    requireChanged();
    tx.commit();
  }

  void setFriendlyName(std::int64_t id, const std::optional<std::string>& name) override {
    sqlite::Transaction tx(db_);
    auto s = db_.prepare("UPDATE certificates SET friendly_name = ? WHERE store = ? AND id = ?");
    bindFriendlyName(s, 1, name);
    s.bind(2, name_).bind(3, id).run();
    requireChanged();
    tx.commit();
  }

 private:
  // With `stillNeeded`, the container a replaced entry named may go (deleteUnnamedContainer).
  AddedWithKey store(const Certificate& certificate, AddDisposition disposition,
                     const ContainerStillNeeded* stillNeeded) {
    requireDer(certificate);
    // Begun before the search, so that finding an equal entry and writing it belong to one
    // transaction.
    sqlite::Transaction tx(db_);
    AddedWithKey added;
    std::optional<StoredCertificate> existing;
    if (disposition != AddDisposition::Always) existing = findByDer(certificate.der);
    if (existing) {
      // The id and encoding stay as they are, so only the property columns need writing.
      added.stored = {existing->id,
                      mergedForReplace(certificate, existing->certificate, disposition)};
      writeProperties(added.stored);
      // Must follow writeProperties(): the check for other users of the container would otherwise
      // still find this entry's old name.
      if (stillNeeded) {
        added.deletedContainer =
            deleteUnnamedContainer(existing->certificate.keyProviderInfo,
                                   added.stored.certificate.keyProviderInfo, *stillNeeded);
      }
    } else {
      const auto thumbprint = thumbprintOf(certificate.der);
      auto s = db_.prepare(
          "INSERT INTO certificates (store, der, thumbprint, kp_container, kp_provider, kp_type,"
          " kp_flags, kp_spec, friendly_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
      s.bind(1, name_).bind(2, certificate.der).bind(3, thumbprint);
      // The key provider info takes parameters 4 to 8, which leaves 9 for the friendly name.
      bindKeyProviderInfo(s, 4, certificate.keyProviderInfo);
      bindFriendlyName(s, 9, certificate.friendlyName);
      s.run();
      added.stored = {db_.lastInsertRowId(), certificate};
    }
    tx.commit();
    return added;
  }

  // Within the replacing transaction: the container the replaced entry named, when the entry
  // now names another, no entry of any store names it and `stillNeeded` does not keep it, is
  // deleted. Its name, or nullopt when nothing was deleted.
  std::optional<std::string> deleteUnnamedContainer(const std::optional<KeyProviderInfo>& before,
                                                    const std::optional<KeyProviderInfo>& after,
                                                    const ContainerStillNeeded& stillNeeded) {
    // Only the container name counts: new flags or another provider for the same container delete
    // nothing. When the entry named "A" and now names "B", or none, "A" goes on to the checks
    // below.
    if (!before || (after && after->container == before->container)) return std::nullopt;
    {
      // Searches without a store name, because an entry in any store keeps the container. The
      // block ends the statement's life before the rows are deleted.
      auto named = db_.prepare("SELECT 1 FROM certificates WHERE kp_container = ? LIMIT 1");
      if (named.bind(1, before->container).step()) return std::nullopt;
    }
    // Asked last, only about containers that no entry names. The transaction has already written,
    // so a callback that writes to the same database over another connection would find it locked.
    if (stillNeeded(before->container)) return std::nullopt;
    // When there were no rows to delete, no name is reported.
    if (!deleteContainerRows(db_, before->container)) return std::nullopt;
    return before->container;
  }

  void writeProperties(const StoredCertificate& entry) {
    auto s = db_.prepare(
        "UPDATE certificates SET kp_container = ?, kp_provider = ?, kp_type = ?, kp_flags = ?,"
        " kp_spec = ?, friendly_name = ? WHERE id = ?");
    bindKeyProviderInfo(s, 1, entry.certificate.keyProviderInfo);
    bindFriendlyName(s, 6, entry.certificate.friendlyName);
    s.bind(7, entry.id).run();
  }

  void requireChanged() const {
    // changes() tells of the latest write on this connection, so this must come straight after the
    // UPDATE. SQLite counts matched rows, so setting a value that was already there does not
    // throw.
    if (db_.changes() == 0) throw PlatformError(CRYPT_E_NOT_FOUND, "certificate not in store");
  }

  std::string name_;
  sqlite::Database db_;
};

}  // namespace

Thumbprint thumbprintOf(std::span<const std::uint8_t> der) {
  // EVP_Digest writes 20 bytes for SHA-1, so Thumbprint must hold at least that many.
  Thumbprint digest{};
  unsigned int size = 0;
  if (EVP_Digest(der.data(), der.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1) {
    throw PlatformError(NTE_FAIL, "SHA-1 digest failed");
  }
  return digest;
}

std::unique_ptr<CertificateStore> openSystemStore(std::string_view name) {
  std::string upper(name);
  // The upper-case form is what the rows carry, so "Root" and "ROOT" open the same entries. The
  // lambda takes an unsigned char because std::toupper is undefined for negative values.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper != "MY" && upper != "CA" && upper != "ROOT") {
    throw PlatformError(CRYPT_E_NOT_FOUND, "no system store named " + std::string(name));
  }
  return std::make_unique<SystemStore>(std::move(upper));
}

// Each call gives a new, empty store, whose entries are gone when it is destroyed.
std::unique_ptr<CertificateStore> openMemoryStore() { return std::make_unique<MemoryStore>(); }

}  // namespace platform
