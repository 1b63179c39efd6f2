#include "platform/store/sqlite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/store/status.h"
#include "tests/platform/store/store_fixture.h"

namespace {

using platform::PlatformError;
using platform::sqlite::Database;
using platform::sqlite::Transaction;

class Sqlite : public store_test::TempHome {};

TEST_F(Sqlite, CreatesPrivateFileAndRoundTripsValues) {
  const std::string path = dataDir() + "/t.db";
  Database db(path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  db.exec("CREATE TABLE t (a INTEGER, b TEXT, c BLOB)");
  const std::vector<std::uint8_t> bytes = {0, 1, 0xFF};
  db.prepare("INSERT INTO t VALUES (?, ?, ?)")
      .bind(1, std::int64_t{-5})
      .bind(2, "x'y")
      .bind(3, bytes)
      .run();
  db.prepare("INSERT INTO t VALUES (1, '', ?)").bind(1, std::span<const std::uint8_t>()).run();
  auto s = db.prepare("SELECT a, b, c, c IS NULL FROM t ORDER BY rowid");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.integer(0), -5);
  EXPECT_EQ(s.text(1), "x'y");
  EXPECT_EQ(s.blob(2), bytes);
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.integer(3), 0) << "an empty blob must not turn into NULL";
  EXPECT_FALSE(s.step());
}

TEST_F(Sqlite, TransactionRollsBackUnlessCommitted) {
  Database db(dataDir() + "/t.db");
  db.exec("CREATE TABLE t (a INTEGER)");
  {
    Transaction tx(db);
    db.exec("INSERT INTO t VALUES (1)");
  }
  {
    Transaction tx(db);
    db.exec("INSERT INTO t VALUES (2)");
    tx.commit();
  }
  auto s = db.prepare("SELECT group_concat(a) FROM t");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.text(0), "2");
}

TEST_F(Sqlite, DamagedAndLockedDatabasesFailWithTheirStatus) {
  const std::string damaged = dataDir() + "/damaged.db";
  std::ofstream(damaged) << std::string(4096, 'x');
  try {
    Database db(damaged);
    db.exec("CREATE TABLE IF NOT EXISTS t (a)");
    FAIL() << "a damaged file must not open as a database";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.status(), platform::ERROR_FILE_CORRUPT);
    EXPECT_NE(std::string(e.what()).find("damaged.db"), std::string::npos);
  }

  const std::string path = dataDir() + "/locked.db";
  Database holder(path);
  holder.exec("CREATE TABLE t (a)");
  Transaction lock(holder);
  Database other(path, {.readOnly = false, .busyTimeoutMs = 50});
  try {
    Transaction tx(other);
    FAIL() << "a second writer must wait and then give up";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.status(), platform::ERROR_BUSY);
  }
}

// Another process's view of the database, through the sqlite3 shell.
std::string otherProcess(const std::string& path, const std::string& sql) {
  const std::string command = "sqlite3 " + path + " \"" + sql + "\"";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

// POSIX locks belong to the process and any close of the file drops them all: opening one
// more connection must not take the locks of those already open. Without its shared lock the
// first connection looks gone to another process, which then checkpoints and deletes the
// write-ahead log under it, so that its next commit lands in a deleted file.
TEST_F(Sqlite, OpeningAConnectionKeepsTheLocksOfTheOthers) {
  const std::string path = dataDir() + "/shared.db";
  Database first(path);
  first.exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
  { Database second(path); }
  EXPECT_EQ(otherProcess(path, "INSERT INTO t VALUES (2); SELECT count(*) FROM t;"), "2\n");
  first.exec("INSERT INTO t VALUES (3)");
  EXPECT_EQ(otherProcess(path, "SELECT group_concat(a) FROM t;"), "1,2,3\n");
}

}  // namespace
