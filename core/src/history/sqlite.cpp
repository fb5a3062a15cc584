/*
 * Wraps the SQLite C calls so that handles are released by destructors and failures arrive as
 * SqlError. A Connection prepares Statements, which keep a pointer to it and must not outlive it;
 * their parameters are bound from 1, while columns are read from 0. Connection::fail is the common
 * way out, and classify chooses the kind that Store::withDatabase acts on.
 */
#include "history/sqlite.hpp"

#include <sqlite3.h>

#include <chrono>
#include <limits>

#include "util/text.hpp"

namespace meterly::history {
namespace {

SqlFailure classify(int code) {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_READ, 266, becomes 10,
  // SQLITE_IOERR.
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return SqlFailure::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return SqlFailure::Busy;
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return SqlFailure::Unusable;
    default:
      return SqlFailure::Other;
  }
}

}  // namespace

Connection::Connection(const std::filesystem::path& path, std::chrono::milliseconds busyWait) {
  // NOMUTEX leaves out SQLite's own locking of the connection, so callers must use it from one
  // thread at a time; Store does so with its mutex.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(pathToUtf8(path).c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle. Its message and code are read before it is closed,
    // and it is closed here because no destructor runs when a constructor throws.
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqlError(classify(code), code, message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(busyWait.count()));
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::fail(int code) const {
  throw SqlError(classify(code), code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
}

void Connection::exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(sqlite3_extended_errcode(db_));
}

// Compiles only the first statement of the text, whereas exec runs all of them.
Statement Connection::prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) fail(sqlite3_extended_errcode(db_));
  return Statement(*this, stmt);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) connection_->fail(sqlite3_extended_errcode(connection_->handle()));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) connection_->fail(sqlite3_extended_errcode(connection_->handle()));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary such as the
  // result of formatDay may be bound.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    connection_->fail(sqlite3_extended_errcode(connection_->handle()));
  }
  return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
  if (sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK) {
    connection_->fail(sqlite3_extended_errcode(connection_->handle()));
  }
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) connection_->fail(sqlite3_extended_errcode(connection_->handle()));
  return *this;
}

Statement& Statement::bindCount(int index, std::uint64_t value) {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The comparison comes before the cast, which would otherwise store a huge count as a negative
  // number.
  return bind(index, static_cast<std::int64_t>(value > most ? most : value));
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    // The reset lets the statement be bound and run again. The bindings stay, so a parameter not
    // bound anew keeps its old value.
    sqlite3_reset(stmt_);
    return false;
  }
  // The code is read before the reset, while it still belongs to the failed step.
  const int code = sqlite3_extended_errcode(connection_->handle());
  sqlite3_reset(stmt_);
  connection_->fail(code);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// A NULL reads as 0 here and in real(); isNull() tells them apart.
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string Statement::blob(int column) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string Statement::text(int column) const {
  // The text is fetched before its length, because this call may convert the value and so change
  // its byte count.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Takes the write lock at the start, so a busy database shows here and not halfway through the
// writes.
Transaction::Transaction(Connection& connection) : connection_(connection) { connection_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // Uses the plain C call, since exec() could throw and a destructor must not.
  if (open_) sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  connection_.exec("COMMIT");
  // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
  open_ = false;
}

}  // namespace meterly::history
