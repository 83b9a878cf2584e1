#include "sql/SqliteWrapper.h"

#include <sqlite3.h>

#include <cmath>
#include <map>

#include "std/device.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

// The wrapper's log lines name the access layer's own header as their source,
// wherever it is compiled, so that they read the same in every build.
constexpr const char* kSource = "include/sql/sqlite_wrapper.h";

// Two wrappers on the one file wait for each other's locks rather than fail
// at once with "database is locked", which would lose a beam stored while
// another thread searches.
constexpr int kBusyTimeoutMs = 5000;

template <typename... Parts>
void log_error(int line, const Parts&... parts) {
  logging::log(0, kSource, line, "Error: ", parts...);
}

// The operations of every wrapper of this process on one file take turns.
// SQLite's own locks would order them too, but its busy handler polls with
// growing sleeps, so a waiter among a few busy writers can miss every free
// moment for the whole time-out and fail with "database is locked". Other
// processes (and other spellings of the path) still meet the time-out.
std::mutex& file_mutex(const std::string& file) {
  static std::mutex guard;
  static std::map<std::string, std::mutex> mutexes;  // never erased: a node keeps its address
  std::lock_guard<std::mutex> lock(guard);
  return mutexes[file];
}

const char* message_of(sqlite3* handle) {
  const char* message = sqlite3_errmsg(handle);
  return message ? message : "";
}

}  // namespace

SqliteWrapper::Statement SqliteWrapper::statement(std::string sql, Values values) {
  Statement out{std::move(sql), {}};
  out.rows.push_back(std::move(values));
  return out;
}

SqliteWrapper::Statement SqliteWrapper::bulk(std::string sql, std::vector<Values> rows) {
  return Statement{std::move(sql), std::move(rows)};
}

SqliteWrapper::SqliteWrapper(std::string path) : path_(std::move(path)) {}

SqliteWrapper::~SqliteWrapper() {
  std::lock_guard<std::mutex> lock(mutex_);
  close();
}

// Called with the mutex held.
bool SqliteWrapper::open(const std::string& file) {
  if (handle_) return true;
  if (sqlite3_open(file.c_str(), &handle_) != SQLITE_OK) {
    log_error(__LINE__, "Failed to open the database: ", message_of(handle_));
    // A failed open still allocates a handle (it carries the message).
    sqlite3_close(handle_);
    handle_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
  return true;
}

// Called with the mutex held.
void SqliteWrapper::close() {
  if (!handle_) return;
  sqlite3_close(handle_);
  handle_ = nullptr;
}

sqlite3_stmt* SqliteWrapper::prepare(const std::string& sql, const char* failure, int line) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    log_error(line, failure, message_of(handle_));
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement;
}

bool SqliteWrapper::bind(sqlite3_stmt* statement, const Values& values, int line) {
  const int expected = sqlite3_bind_parameter_count(statement);
  if (static_cast<std::size_t>(expected) != values.size()) {
    log_error(line, "SQL error: ", values.size(), " values given for ", expected, " parameters");
    return false;
  }
  for (int i = 0; i < expected; ++i) {
    const int index = i + 1;
    int rc = SQLITE_OK;
    const auto& value = values[static_cast<std::size_t>(i)].get();
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement, index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
      rc = std::isfinite(*real) ? sqlite3_bind_double(statement, index, *real) : sqlite3_bind_null(statement, index);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      rc = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(statement, index);
    }
    if (rc != SQLITE_OK) {
      log_error(line, "SQL error: ", message_of(handle_));
      return false;
    }
  }
  return true;
}

// Steps the prepared statement once with the values bound, result rows
// ignored; leaves it reset for the next values.
bool SqliteWrapper::step(sqlite3_stmt* statement, const Values& values, int line) {
  if (!bind(statement, values, line)) return false;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  sqlite3_reset(statement);
  if (rc != SQLITE_DONE) {
    log_error(line, "SQL error: ", message_of(handle_));
    return false;
  }
  return true;
}

SqliteWrapper::Rows SqliteWrapper::collect(sqlite3_stmt* statement) {
  Rows rows;
  const int columns = sqlite3_column_count(statement);
  // A failure while stepping ends the list quietly; the rows read stay.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < columns; ++i) {
      Cell cell;
      cell.name = sqlite3_column_name(statement, i);
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER:
          cell.type = "INT";
          cell.value = static_cast<std::int32_t>(sqlite3_column_int(statement, i));
          break;
        case SQLITE_FLOAT:
          cell.type = "REAL";
          cell.value = sqlite3_column_double(statement, i);
          break;
        case SQLITE_TEXT: {
          cell.type = "TEXT";
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
          cell.value = std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
          break;
        }
        case SQLITE_NULL:
          cell.type = "NULL";
          cell.value = std::string("NULL");
          break;
        default:
          cell.type = "UNKNOWN";
          cell.value = std::string("UNKNOWN");
          break;
      }
      std::string name = cell.name;
      row.insert_or_assign(std::move(name), std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool SqliteWrapper::exec(const std::string& sql) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string file = device::path(path_);
  std::lock_guard<std::mutex> file_lock(file_mutex(file));
  if (!open(file)) return false;
  char* message = nullptr;
  bool ok = true;
  if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    log_error(__LINE__, "SQL error: ", message ? message : message_of(handle_));
    ok = false;
  }
  sqlite3_free(message);
  close();
  return ok;
}

bool SqliteWrapper::exec(const std::string& sql, const Values& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string file = device::path(path_);
  std::lock_guard<std::mutex> file_lock(file_mutex(file));
  if (!open(file)) return false;
  bool ok = false;
  if (sqlite3_stmt* statement = prepare(sql, "SQL error: ", __LINE__)) {
    ok = step(statement, values, __LINE__);
    sqlite3_finalize(statement);
  } else {
    // An empty text prepares to no statement without an error.
    ok = sqlite3_errcode(handle_) == SQLITE_OK;
  }
  close();
  return ok;
}

SqliteWrapper::Rows SqliteWrapper::query(const std::string& sql) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string file = device::path(path_);
  std::lock_guard<std::mutex> file_lock(file_mutex(file));
  if (!open(file)) {
    // The statement cannot be prepared without a connection; SQLite says so.
    log_error(__LINE__, "Failed to prepare statement: ", message_of(nullptr));
    return {};
  }
  Rows rows;
  if (sqlite3_stmt* statement = prepare(sql, "Failed to prepare statement: ", __LINE__)) {
    rows = collect(statement);
    sqlite3_finalize(statement);
  }
  close();
  return rows;
}

SqliteWrapper::Rows SqliteWrapper::query(const std::string& sql, const Values& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string file = device::path(path_);
  std::lock_guard<std::mutex> file_lock(file_mutex(file));
  if (!open(file)) {
    log_error(__LINE__, "Failed to prepare statement: ", message_of(nullptr));
    return {};
  }
  Rows rows;
  if (sqlite3_stmt* statement = prepare(sql, "Failed to prepare statement: ", __LINE__)) {
    if (bind(statement, values, __LINE__)) rows = collect(statement);
    sqlite3_finalize(statement);
  }
  close();
  return rows;
}

bool SqliteWrapper::transaction(const std::vector<Statement>& statements) {
  return runTransaction(statements, nullptr, nullptr, nullptr);
}

SqliteWrapper::Rows SqliteWrapper::transactionQuery(const std::vector<Statement>& statements, const std::string& sql,
                                                    const Values& values) {
  Rows rows;
  if (!runTransaction(statements, &sql, &values, &rows)) rows.clear();
  return rows;
}

bool SqliteWrapper::runTransaction(const std::vector<Statement>& statements, const std::string* sql,
                                   const Values* values, Rows* rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string file = device::path(path_);
  std::lock_guard<std::mutex> file_lock(file_mutex(file));
  if (!open(file)) return false;
  auto run = [this](const char* text) {
    char* message = nullptr;
    const bool ok = sqlite3_exec(handle_, text, nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok) log_error(__LINE__, "SQL error: ", message ? message : message_of(handle_));
    sqlite3_free(message);
    return ok;
  };
  // IMMEDIATE takes the write lock at the start (waiting for it as long as
  // the busy time-out allows), so no later step finds the file taken.
  bool ok = run("BEGIN IMMEDIATE");
  if (ok) {
    for (const Statement& entry : statements) {
      sqlite3_stmt* statement = prepare(entry.sql, "SQL error: ", __LINE__);
      if (!statement) {
        ok = sqlite3_errcode(handle_) == SQLITE_OK;
        if (!ok) break;
        continue;
      }
      for (const Values& row : entry.rows) {
        if (!(ok = step(statement, row, __LINE__))) break;
      }
      sqlite3_finalize(statement);
      if (!ok) break;
    }
    if (ok && sql) {
      sqlite3_stmt* statement = prepare(*sql, "Failed to prepare statement: ", __LINE__);
      ok = statement && bind(statement, *values, __LINE__);
      if (ok) *rows = collect(statement);
      sqlite3_finalize(statement);
    }
    if (ok) ok = run("COMMIT");
    // A failed COMMIT (a reader that kept its lock past the time-out) leaves
    // the transaction open: it is rolled back like any other failure.
    if (!ok && !sqlite3_get_autocommit(handle_)) sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  close();
  return ok;
}

std::string SqliteWrapper::cellText(const Row& row, const std::string& column) {
  auto found = row.find(column);
  if (found == row.end()) return "";
  const auto& value = found->second.value;
  if (const auto* text = boost::get<std::string>(&value)) return *text;
  // Only TEXT columns are read as text; a number gives its plain text.
  std::string out;
  if (const auto* integer = boost::get<std::int32_t>(&value)) {
    x2x::to_string(*integer, out);
  } else {
    x2x::to_string(boost::get<double>(value), out);
  }
  return out;
}

std::int32_t SqliteWrapper::cellInt(const Row& row, const std::string& column, std::int32_t fallback) {
  auto found = row.find(column);
  if (found == row.end()) return fallback;
  const auto* integer = boost::get<std::int32_t>(&found->second.value);
  return integer ? *integer : fallback;
}

double SqliteWrapper::cellReal(const Row& row, const std::string& column, double fallback) {
  auto found = row.find(column);
  if (found == row.end()) return fallback;
  const auto* real = boost::get<double>(&found->second.value);
  return real ? *real : fallback;
}
