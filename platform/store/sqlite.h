#pragma once
// A small owning wrapper over SQLite 3: a connection, its prepared statements and an
// immediate transaction. Every failure throws PlatformError: a damaged file gives
// ERROR_FILE_CORRUPT, a database another process keeps locked past the busy timeout
// ERROR_BUSY, a disk that is full ERROR_DISK_FULL, a read-only one ERROR_WRITE_PROTECT,
// anything else NTE_FAIL; the text names the database file and SQLite's or the system's
// message.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sqlite {

struct OpenOptions {
  bool readOnly = false;
  // How long a statement waits for another connection's lock before failing with ERROR_BUSY.
  int busyTimeoutMs = 5000;
  // WAL lets readers run beside a writer, but a WAL database cannot be read from a folder the
  // reader may not write; files that users only read keep the rollback journal.
  bool wal = true;
};

class Statement;

class Database {
 public:
  // Opens the database file at `path`, read-write (creating it with mode 0600 if missing)
  // unless options.readOnly. A file that cannot be opened for writing because its disk is full
  // or read-only opens read-only instead, so that what it holds can still be read: through its
  // write-ahead log where that can be used, else from the file alone; a missing or empty file
  // then opens as an empty database in memory. Every Transaction on such a database throws
  // writeRefusal().
  Database(const std::string& path, const OpenOptions& options = {});
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements without parameters or results.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql);
  std::int64_t lastInsertRowId() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int changes() const;
  const std::string& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // ERROR_DISK_FULL or ERROR_WRITE_PROTECT when the database was opened read-only in place of
  // read-write, else 0.
  std::uint32_t writeRefusal() const { return refusal_; }
  // Throws the PlatformError of writeRefusal(), if any.
  void requireWritable() const;

  // PRAGMA user_version.
  std::int64_t userVersion();
  // Brings a database whose user_version is below `version` up by running `schema` (statements
  // that only add tables and indexes, so that they also bring up an older format) in one
  // transaction. A database opened read-only or refusing writes keeps the format it has (an
  // empty one in memory gets the schema); a file of an older format is read as it is. Throws
  // ERROR_FILE_CORRUPT for a newer format.
  void ensureSchema(std::string_view schema, int version);

  // Throws the PlatformError for `rc` (a failing SQLite result code of this connection).
  [[noreturn]] void fail(int rc, std::string_view context) const;

 private:
  void open(const std::string& name, int flags);
  void configure(bool wal, int busyTimeoutMs);
  void close() noexcept;
  void openInsteadReadOnly(std::uint32_t refusal, int busyTimeoutMs);

  sqlite3* db_ = nullptr;
  std::string path_;
  bool readOnly_ = false;
  std::uint32_t refusal_ = 0;
  // The empty database in memory that stands in for a missing file (with refusal_).
  bool inMemory_ = false;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Returns *this so binds can be chained.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::span<const std::uint8_t> blob);
  Statement& bindNull(int index);

  // Runs the statement one step: true while a row is available, false when done.
  bool step();
  // Steps to completion, ignoring rows.
  void run();
  // Clears the bound values and rewinds, so the statement can run again.
  void reset();

  // Columns are numbered from 0.
  bool isNull(int column) const;
  std::int64_t integer(int column) const;
  std::string text(int column) const;
  std::vector<std::uint8_t> blob(int column) const;

 private:
  friend class Database;
  Statement(const Database& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
  const Database* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on construction (taking the write lock up front, so a transaction never
// fails half-way on a lock upgrade); rolls back on destruction unless commit() ran. Throws
// the database's writeRefusal() before beginning.
class Transaction {
 public:
  explicit Transaction(Database& db);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace platform::sqlite
