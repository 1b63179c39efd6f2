#include "platform/store/sqlite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/file_descriptor.h"
#include "platform/store/status.h"

namespace platform::sqlite {
namespace {

std::uint32_t statusFor(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_FILE_CORRUPT;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
      return ERROR_FILE_NOT_FOUND;
    default:
      return NTE_FAIL;
  }
}

// The status of a failure `rc` of `db`: a file system that is full or read-only shows as
// such, whatever step of SQLite's met it.
std::uint32_t statusFor(int rc, sqlite3* db) {
  switch (rc & 0xFF) {
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
      return db ? statusForErrno(sqlite3_system_errno(db), statusFor(rc)) : statusFor(rc);
    default:
      return statusFor(rc);
  }
}

std::string failureText(std::uint32_t status, sqlite3* db, int rc) {
  if (isWriteRefusal(status)) return std::string(statusText(status));
  return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

// SQLite creates a missing file with the process umask; make it private first. The file is
// opened here only when this call creates it: POSIX locks belong to the process, and closing
// any descriptor of the file would drop the locks of every connection the process already has
// open on it (SQLite's own descriptors are kept from that). The lock keeps another thread from
// opening its connection between this creation and its close.
void createPrivateFile(const std::string& path) {
  static std::mutex creating;
  const std::lock_guard lock(creating);
  const FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd && errno != EEXIST) {
    const int error = errno;
    const auto status =
        statusForErrno(error, error == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    throw PlatformError(status, "cannot create database " + path + ": " + std::strerror(error));
  }
}

// SQLite opens a file it may not write read-only without saying so; why it may not matters
// only where the disk is the cause.
void requireWritableFile(sqlite3* db, const std::string& path) {
  if (sqlite3_db_readonly(db, "main") != 1 || ::access(path.c_str(), W_OK) == 0) return;
  const int error = errno;
  if (const auto status = statusForErrno(error, 0)) {
    throw PlatformError(status, "database " + path + ": " + std::strerror(error));
  }
}

// A file: URI for `path`, with the characters a URI gives a meaning escaped.
std::string fileUri(const std::string& path, std::string_view query) {
  std::string uri = "file:";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri + "?" + std::string(query);
}

}  // namespace

Database::Database(const std::string& path, const OpenOptions& options)
    : path_(path), readOnly_(options.readOnly) {
  if (options.readOnly) {
    open(path, SQLITE_OPEN_READONLY);
    configure(false, options.busyTimeoutMs);
    return;
  }
  try {
    createPrivateFile(path);
    open(path, SQLITE_OPEN_READWRITE);
    requireWritableFile(db_, path);
    configure(options.wal, options.busyTimeoutMs);
  } catch (const PlatformError& e) {
    close();
    if (!isWriteRefusal(e.status())) throw;
    openInsteadReadOnly(e.status(), options.busyTimeoutMs);
  }
}

void Database::open(const std::string& name, int flags) {
  const int rc = sqlite3_open_v2(name.c_str(), &db_,
                                 flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    // The handle exists even on failure and carries the message; close it before throwing.
    const auto status = statusFor(rc, db_);
    const std::string message = "database " + path_ + ": open: " + failureText(status, db_, rc);
    close();
    throw PlatformError(status, message);
  }
  sqlite3_extended_result_codes(db_, 1);
}

void Database::configure(bool wal, int busyTimeoutMs) {
  sqlite3_busy_timeout(db_, busyTimeoutMs);
  if (wal) exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  exec("PRAGMA foreign_keys=ON;");
  // A damaged file opens but fails its first read.
  exec("SELECT count(*) FROM sqlite_schema;");
}

void Database::close() noexcept { sqlite3_close_v2(std::exchange(db_, nullptr)); }

void Database::openInsteadReadOnly(std::uint32_t refusal, int busyTimeoutMs) {
  refusal_ = refusal;
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0 || st.st_size == 0) {
    open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    inMemory_ = true;
    configure(false, busyTimeoutMs);
    return;
  }
  // Readers of a write-ahead log share its index file, which a full or read-only disk may not
  // let them make; the file alone (immutable) then holds everything its last writer
  // checkpointed, which a clean close always does.
  constexpr std::string_view kQueries[] = {"mode=ro", "mode=ro&immutable=1"};
  for (std::size_t i = 0; i < std::size(kQueries); ++i) {
    try {
      open(fileUri(path_, kQueries[i]), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
      configure(false, busyTimeoutMs);
      return;
    } catch (const PlatformError&) {
      close();
      if (i + 1 == std::size(kQueries)) throw;
    }
  }
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      path_(std::move(other.path_)),
      readOnly_(other.readOnly_),
      refusal_(other.refusal_),
      inMemory_(other.inMemory_) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
    readOnly_ = other.readOnly_;
    refusal_ = other.refusal_;
    inMemory_ = other.inMemory_;
  }
  return *this;
}

Database::~Database() { close(); }

void Database::requireWritable() const {
  if (refusal_ == 0) return;
  throw PlatformError(
      refusal_, "database " + path_ + " cannot be written: " + std::string(statusText(refusal_)));
}

std::int64_t Database::userVersion() {
  auto s = prepare("PRAGMA user_version");
  s.step();
  return s.integer(0);
}

void Database::ensureSchema(std::string_view schema, int version) {
  const auto current = userVersion();
  if (current > version)
    throw PlatformError(ERROR_FILE_CORRUPT, "database " + path_ + " has an unknown format");
  if (current == version) return;
  const std::string setVersion = "PRAGMA user_version = " + std::to_string(version);
  if (readOnly_ || refusal_ != 0) {
    if (!inMemory_) return;
    exec(schema);
    exec(setVersion);
    return;
  }
  Transaction tx(*this);
  if (userVersion() < version) {
    exec(schema);
    exec(setVersion);
  }
  tx.commit();
}

void Database::fail(int rc, std::string_view context) const {
  const auto status = statusFor(rc, db_);
  throw PlatformError(status, "database " + path_ + ": " + std::string(context) + ": " +
                                  failureText(status, db_, rc));
}

void Database::exec(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc, "exec");
}

Statement Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc, "prepare");
  return Statement(*this, stmt);
}

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  const int rc =
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::span<const std::uint8_t> blob) {
  // A zero-length blob must still bind as a blob, not as NULL.
  static constexpr std::uint8_t kEmpty = 0;
  const void* data = blob.empty() ? &kEmpty : blob.data();
  const int rc = sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Statement& Statement::bindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3_reset(stmt_);
  db_->fail(rc, "step");
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

std::vector<std::uint8_t> Statement::blob(int column) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return p ? std::vector<std::uint8_t>(p, p + size) : std::vector<std::uint8_t>();
}

Transaction::Transaction(Database& db) : db_(db) {
  db_.requireWritable();
  db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace platform::sqlite
