#include "platform/store/registry.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/store/sqlite.h"
#include "platform/store/status.h"
#include "platform/store/store_paths.h"

namespace platform {
namespace {

constexpr int kSchemaVersion = 1;
// Counted in bytes and applied to each name of a path, not to the path as a whole.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
// The root has no row. AUTOINCREMENT ids start at 1, so 0 cannot collide with a stored key.
constexpr std::int64_t kRootKey = 0;

// NOCASE on the name columns makes both the uniqueness rules and the lookups ignore ASCII case.
// AUTOINCREMENT never reuses an id, which lets subkeys() sort by id to get creation order. No
// foreign key ties values to keys, so deleteKey() has to remove both.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS registry_keys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  UNIQUE (parent, name)
);
CREATE TABLE IF NOT EXISTS registry_values (
  key INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (key, name)
);
)sql";

// "a\b" gives a and b, and "" gives an empty list, meaning the root. A leading, trailing or
// doubled backslash yields an empty name and throws. The returned views point into `path`, so its
// buffer must outlive them.
std::vector<std::string_view> splitKeyPath(std::string_view path) {
  std::vector<std::string_view> names;
  if (path.empty()) return names;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || name.size() > kMaxKeyNameLength) {
      throw PlatformError(ERROR_INVALID_PARAMETER,
                          "registry key path has an empty or overlong name");
    }
    names.push_back(name);
    if (end == std::string_view::npos) return names;
    start = end + 1;
  }
}

// Throws ERROR_NOT_ENOUGH_QUOTA when the hive, with the change just made inside the open
// transaction, is past its quota; the transaction then rolls the change back.
void requireQuota(sqlite::Database& db) {
  // The casts to BLOB make length() count bytes instead of characters, and coalesce covers empty
  // tables, whose sum is NULL. A key named "ab" costs 2 + 64 = 66 bytes; a DWORD value named "x"
  // costs 1 + 4 + 64 = 69.
  auto s = db.prepare(
      "SELECT (SELECT coalesce(sum(length(CAST(name AS BLOB)) + ?), 0) FROM registry_keys) +"
      " (SELECT coalesce(sum(length(CAST(name AS BLOB)) + length(data) + ?), 0)"
      " FROM registry_values)");
  s.bind(1, static_cast<std::int64_t>(kRegistryEntryBytes))
      .bind(2, static_cast<std::int64_t>(kRegistryEntryBytes));
  s.step();
  if (s.integer(0) > static_cast<std::int64_t>(kMaxRegistryHiveBytes)) {
    throw PlatformError(ERROR_NOT_ENOUGH_QUOTA, "the registry hive is full");
  }
}

class StoredRegistry final : public Registry {
 public:
  // `db` is empty for a read-only hive whose file does not exist.
  StoredRegistry(std::optional<sqlite::Database> db, bool readOnly)
      : db_(std::move(db)), readOnly_(readOnly) {}

  bool keyExists(std::string_view keyPath) override { return find(keyPath).has_value(); }

  void createKey(std::string_view keyPath) override {
    const auto names = splitKeyPath(keyPath);
    auto& db = writable();
    // The write lock is taken before the first lookup, so two processes creating the same path
    // cannot both miss a name and then both insert it.
    sqlite::Transaction tx(db);
    std::int64_t id = kRootKey;
    for (const auto name : names) {
      if (const auto child = lookup(id, name)) {
        id = *child;
        continue;
      }
      db.prepare("INSERT INTO registry_keys (parent, name) VALUES (?, ?)")
          .bind(1, id)
          .bind(2, name)
          .run();
      id = db.lastInsertRowId();
    }
    requireQuota(db);
    tx.commit();
  }

  std::optional<RegistryValue> readValue(std::string_view keyPath,
                                         std::string_view valueName) override {
    const auto id = require(keyPath);
    // Without a database require() still succeeds for the root, so this test is reachable and
    // needed.
    if (!db_) return std::nullopt;
    auto s = db_->prepare("SELECT type, data FROM registry_values WHERE key = ? AND name = ?");
    s.bind(1, id).bind(2, valueName);
    if (!s.step()) return std::nullopt;
    return RegistryValue{static_cast<RegistryType>(s.integer(0)), s.blob(1)};
  }

  void writeValue(std::string_view keyPath, std::string_view valueName,
                  const RegistryValue& value) override {
    auto& db = writable();
    if (valueName.size() > kMaxValueNameLength) {
      throw PlatformError(ERROR_INVALID_PARAMETER, "registry value name too long");
    }
    if (value.data.size() > kMaxRegistryValueBytes) {
      throw PlatformError(ERROR_NOT_ENOUGH_QUOTA, "registry value too large");
    }
    sqlite::Transaction tx(db);
    const auto id = require(keyPath);
    // An existing value of this name is overwritten even when its type differs, and its name keeps
    // the case it was first written with.
    db.prepare(
          "INSERT INTO registry_values (key, name, type, data) VALUES (?, ?, ?, ?)"
          " ON CONFLICT (key, name) DO UPDATE SET type = excluded.type, data = excluded.data")
        .bind(1, id)
        .bind(2, valueName)
        .bind(3, static_cast<std::int64_t>(value.type))
        .bind(4, value.data)
        .run();
    // Checked after the write so that replaced data no longer counts: only the resulting total
    // matters.
    requireQuota(db);
    tx.commit();
  }

  void deleteValue(std::string_view keyPath, std::string_view valueName) override {
    auto& db = writable();
    sqlite::Transaction tx(db);
    const auto id = require(keyPath);
    db.prepare("DELETE FROM registry_values WHERE key = ? AND name = ?")
        .bind(1, id)
        .bind(2, valueName)
        .run();
    if (db.changes() == 0) throw PlatformError(ERROR_FILE_NOT_FOUND, "registry value not found");
    tx.commit();
  }

  void deleteKey(std::string_view keyPath) override {
    auto& db = writable();
    sqlite::Transaction tx(db);
    const auto id = require(keyPath);
    auto children = db.prepare("SELECT 1 FROM registry_keys WHERE parent = ? LIMIT 1");
    children.bind(1, id);
    // The root is tested by itself because an empty hive has no children to stop the deletion. The
    // child check shares the transaction with the deletes, so no other connection can add a subkey
    // in between.
    if (id == kRootKey || children.step()) {
      throw PlatformError(ERROR_ACCESS_DENIED, "registry key has subkeys");
    }
    db.prepare("DELETE FROM registry_values WHERE key = ?").bind(1, id).run();
    db.prepare("DELETE FROM registry_keys WHERE id = ?").bind(1, id).run();
    tx.commit();
  }

  std::vector<std::string> subkeys(std::string_view keyPath) override {
    const auto id = require(keyPath);
    std::vector<std::string> names;
    if (!db_) return names;
    auto s = db_->prepare("SELECT name FROM registry_keys WHERE parent = ? ORDER BY id");
    s.bind(1, id);
    while (s.step()) names.push_back(s.text(0));
    return names;
  }

 private:
  sqlite::Database& writable() {
    if (readOnly_ || !db_)
      throw PlatformError(ERROR_ACCESS_DENIED, "this registry hive is read-only");
    return *db_;
  }

  // Callers must make sure that db_ holds a database.
  std::optional<std::int64_t> lookup(std::int64_t parent, std::string_view name) {
    auto s = db_->prepare("SELECT id FROM registry_keys WHERE parent = ? AND name = ?");
    s.bind(1, parent).bind(2, name);
    return s.step() ? std::optional(s.integer(0)) : std::nullopt;
  }

  // The root is found without touching the database. A malformed path throws even when the hive is
  // empty.
  std::optional<std::int64_t> find(std::string_view keyPath) {
    const auto names = splitKeyPath(keyPath);
    std::optional<std::int64_t> id = kRootKey;
    for (const auto name : names) {
      if (!db_) return std::nullopt;
      id = lookup(*id, name);
      if (!id) return std::nullopt;
    }
    return id;
  }

  // Writers call this inside their transaction, so the id they get stays valid until they commit.
  std::int64_t require(std::string_view keyPath) {
    const auto id = find(keyPath);
    if (!id) throw PlatformError(ERROR_FILE_NOT_FOUND, "registry key not found");
    return *id;
  }

  std::optional<sqlite::Database> db_;
  bool readOnly_;
};

}  // namespace

RegistryValue RegistryValue::string(std::string_view text) {
  return {RegistryType::REG_SZ, std::vector<std::uint8_t>(text.begin(), text.end())};
}

// Shifts fix the byte order whatever the host: 0x12345678 is stored as 78 56 34 12.
RegistryValue RegistryValue::dword(std::uint32_t value) {
  return {RegistryType::REG_DWORD,
          {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}

RegistryValue RegistryValue::binary(std::vector<std::uint8_t> bytes) {
  return {RegistryType::REG_BINARY, std::move(bytes)};
}

namespace {

// `wal` only for a file in a folder of the user's own: readers of a WAL database must be able
// to write beside it.
std::unique_ptr<Registry> openHive(const std::string& path, bool readOnly, bool wal) {
  if (readOnly) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::make_unique<StoredRegistry>(std::nullopt, true);
  }
  sqlite::Database db(path, {.readOnly = readOnly, .wal = wal});
  db.ensureSchema(kSchema, kSchemaVersion);
  // A machine file that was never given the hive's tables holds no keys.
  if (readOnly && db.userVersion() < kSchemaVersion)
    return std::make_unique<StoredRegistry>(std::nullopt, true);
  return std::make_unique<StoredRegistry>(std::move(db), readOnly);
}

}  // namespace

std::unique_ptr<Registry> openRegistryFile(const std::string& path, bool readOnly) {
  return openHive(path, readOnly, false);
}

// The user's hive commits through the write-ahead log, without a disk sync per change: a
// key record is a handful of changes, and each synced commit of a rollback journal costs
// more than the rest of the record's work.
std::unique_ptr<Registry> openCurrentUserRegistry() {
  return openHive(storeFilePath("registry.db"), false, true);
}

std::unique_ptr<Registry> openLocalMachineRegistry() {
  const char* path = std::getenv("NUVAREL_MACHINE_REGISTRY");
  // A variable that is set but empty counts as unset.
  return openRegistryFile(path && *path ? path : "/etc/nuvarel/registry.db", true);
}

}  // namespace platform
