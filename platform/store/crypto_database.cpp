#include "platform/store/crypto_database.h"

#include "platform/store/status.h"
#include "platform/store/store_paths.h"

namespace platform {
namespace {

// 2 added the certificates kept with container keys; the schema only adds tables, so an
// older file is brought up by running it again.
constexpr int kSchemaVersion = 2;

// AUTOINCREMENT keeps the id of a deleted row from being used again, so an open container object
// with an old id cannot land on a newer container.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS certificates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  store TEXT NOT NULL,
  der BLOB NOT NULL,
  thumbprint BLOB NOT NULL,
  kp_container TEXT,
  kp_provider TEXT,
  kp_type INTEGER,
  kp_flags INTEGER,
  kp_spec INTEGER,
  friendly_name TEXT
);
CREATE INDEX IF NOT EXISTS certificates_by_thumbprint ON certificates (store, thumbprint);
CREATE TABLE IF NOT EXISTS key_containers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  provider TEXT NOT NULL,
  provider_type INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS container_keys (
  container INTEGER NOT NULL REFERENCES key_containers (id) ON DELETE CASCADE,
  key_spec INTEGER NOT NULL,
  bits INTEGER NOT NULL,
  flags INTEGER NOT NULL,
  public_der BLOB NOT NULL,
  sealed_private BLOB NOT NULL,
  PRIMARY KEY (container, key_spec)
);
CREATE TABLE IF NOT EXISTS container_certificates (
  container INTEGER NOT NULL REFERENCES key_containers (id) ON DELETE CASCADE,
  key_spec INTEGER NOT NULL,
  der BLOB NOT NULL,
  PRIMARY KEY (container, key_spec)
);
)sql";

// A container is stored with its first key; one without any is what earlier versions, which
// stored the container first, left of a creation cut short. Looked for first, so that an open
// finding none writes nothing.
void dropHalfMadeContainers(sqlite::Database& db) {
  constexpr const char* kHalfMade =
      " FROM key_containers WHERE id NOT IN (SELECT container FROM container_keys)";
  if (db.writeRefusal() != 0 ||
      !db.prepare(std::string("SELECT 1") + kHalfMade + " LIMIT 1").step())
    return;
  sqlite::Transaction tx(db);
  db.exec(std::string("DELETE") + kHalfMade);
  tx.commit();
}

}  // namespace

sqlite::Database openCryptoDatabase() {
  sqlite::Database db(storeFilePath("certstore.db"));
  db.ensureSchema(kSchema, kSchemaVersion);
  dropHalfMadeContainers(db);
  return db;
}

bool deleteContainerRows(sqlite::Database& db, std::string_view container) {
  // Its keys and certificates go with it (ON DELETE CASCADE).
  db.prepare("DELETE FROM key_containers WHERE name = ?").bind(1, container).run();
  // SQLite does not count cascaded rows here, and names are unique, so the count is 0 or 1.
  return db.changes() > 0;
}

}  // namespace platform
