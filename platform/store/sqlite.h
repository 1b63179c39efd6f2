#pragma once
// A small owning wrapper over SQLite 3: a connection, its prepared statements and an
// immediate transaction. Every failure throws PlatformError: a damaged file gives
// ERROR_FILE_CORRUPT, a database another process keeps locked past the busy timeout
// ERROR_BUSY, anything else NTE_FAIL; the text names the database file and SQLite's message.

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
  // Opens (read-write: creates with mode 0600 if missing) the database file at `path`.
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

  // Throws the PlatformError for `rc` (a failing SQLite result code of this connection).
  [[noreturn]] void fail(int rc, std::string_view context) const;

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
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
// fails half-way on a lock upgrade); rolls back on destruction unless commit() ran.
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
