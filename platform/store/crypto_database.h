#pragma once
// The user's certificate and key database, userDataDirectory() + "/certstore.db", shared by
// the certificate stores and the key containers. Internal to platform/store.

#include <string_view>

#include "platform/store/sqlite.h"

namespace platform {

// Opens the database, creating it and its tables on first use, and drops key containers that
// earlier versions left without a key. Throws PlatformError ERROR_FILE_CORRUPT for a file that
// is not this database (or of a newer format).
sqlite::Database openCryptoDatabase();

// Deletes the key container of this name with its keys and certificates, within the caller's
// transaction if one is open. False when there was no such container.
bool deleteContainerRows(sqlite::Database& db, std::string_view container);

}  // namespace platform
