#pragma once
// A thin owner of an SQLite connection and its statements: failures become exceptions that say which kind
// they are (the database damaged, held by another process, or not writable), since each is handled apart.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace meterly::history {

enum class SqlFailure {
  Damaged,   // not a database, or a damaged one
  Busy,      // another connection held it past the wait
  Unusable,  // read-only, full, unreadable, no room, no such folder
  Other,
};

struct SqlError : std::runtime_error {
  SqlError(SqlFailure failure, int sqliteCode, const std::string& what)
      : std::runtime_error(what), kind(failure), code(sqliteCode) {}
  SqlFailure kind;
  int code;
};

class Statement;

class Connection {
 public:
  // Opens (creating) the file for reading and writing; throws SqlError.
  explicit Connection(const std::filesystem::path& path, std::chrono::milliseconds busyWait);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(const char* sql);
  Statement prepare(const char* sql);
  std::int64_t changes() const;
  sqlite3* handle() const { return db_; }
  [[noreturn]] void fail(int code) const;

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(const Connection& connection, sqlite3_stmt* stmt) : connection_(&connection), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept : connection_(other.connection_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bindNull(int index);
  Statement& bindBlob(int index, std::string_view bytes);
  // Counts beyond what an SQLite integer holds are kept as its largest value.
  Statement& bindCount(int index, std::uint64_t value);
  // True while a row is there; false at the end.
  bool step();
  void run() { step(); }
  void reset();

  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::string blob(int column) const;
  bool isNull(int column) const;

 private:
  const Connection* connection_;
  sqlite3_stmt* stmt_;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when left without commit().
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace meterly::history
