#pragma once
// The one road from the beam-range product to its SQLite database file.
//
// A wrapper holds the device path of its file and opens a connection for each
// operation, closing it again when the operation ends, so a file replaced by
// an upload is used from the next operation on and no lock or transaction
// outlives a call. The mutex is held for the whole operation: two threads
// sharing a wrapper never close the connection under each other.
//
// Values never go into SQL text. A statement that carries a value is written
// with "?" placeholders and given its values:
//
//   SqliteWrapper db("/root/config/gql_database.db");
//   db.exec("DELETE FROM gql_main WHERE name = ?", {name});
//   SqliteWrapper::Rows rows = db.query("SELECT * FROM gql_main WHERE d80 > ?", {10.5});
//
// Writes that belong together (and bulk inserts, one single-row INSERT
// prepared once and stepped once per row) go through `transaction`. The forms
// without values stay for constant texts, such as the creation texts; `exec`
// of a constant text runs every statement in it, `query` only the first.

#include <boost/variant.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "std/StringView.h"

struct sqlite3;
struct sqlite3_stmt;

class SqliteWrapper {
 public:
  // One result cell. type is the storage class of the value in its row:
  // "INT", "REAL", "TEXT", "NULL" or "UNKNOWN" (a blob); the value holds the
  // integer (its low 32 bits), the double or the text, and "NULL" or
  // "UNKNOWN" as text for the last two.
  struct Cell {
    std::string name;
    std::string type;
    boost::variant<std::int32_t, double, std::string> value;
  };
  // One cell per column name: of two result columns of one name the later wins.
  using Row = std::map<std::string, Cell>;
  using Rows = std::vector<Row>;

  // A value bound to one "?" of a statement: text, integer, double or null.
  // A double that is not finite binds as null.
  class Value {
   public:
    Value(std::nullptr_t) {}
    Value(const char* text) : value_(std::string(text ? text : "")) {}
    Value(std::string text) : value_(std::move(text)) {}
    Value(StringView text) : value_(text.str()) {}
    template <typename T>
      requires std::is_integral_v<T>
    Value(T number) : value_(static_cast<std::int64_t>(number)) {}
    template <typename T>
      requires std::is_floating_point_v<T>
    Value(T number) : value_(static_cast<double>(number)) {}

    const std::variant<std::nullptr_t, std::int64_t, double, std::string>& get() const { return value_; }

   private:
    std::variant<std::nullptr_t, std::int64_t, double, std::string> value_;
  };
  using Values = std::vector<Value>;

  // One statement of a transaction, stepped once for each entry of rows with
  // that entry's values bound.
  struct Statement {
    std::string sql;
    std::vector<Values> rows;
  };
  // A statement stepped once.
  static Statement statement(std::string sql, Values values = {});
  // A statement prepared once and stepped once per row of values.
  static Statement bulk(std::string sql, std::vector<Values> rows);

  explicit SqliteWrapper(std::string path);
  ~SqliteWrapper();
  SqliteWrapper(const SqliteWrapper&) = delete;
  SqliteWrapper& operator=(const SqliteWrapper&) = delete;

  // Every statement of a constant text; false at the first failure.
  bool exec(const std::string& sql);
  // One statement with its "?" placeholders bound to the values, in order.
  bool exec(const std::string& sql, const Values& values);

  // The rows of the first statement of a constant text.
  Rows query(const std::string& sql);
  // The rows of one statement with its placeholders bound.
  Rows query(const std::string& sql, const Values& values);

  // The statements in order on one connection between "BEGIN IMMEDIATE" and
  // "COMMIT"; at the first failure the whole is rolled back and false
  // returned.
  bool transaction(const std::vector<Statement>& statements);
  // The same, then one SELECT with its values bound, read before the COMMIT,
  // so that what it reads is what the statements left; no rows when any
  // step failed (everything then rolled back).
  Rows transactionQuery(const std::vector<Statement>& statements, const std::string& sql, const Values& values);

  // The cell's text, "" when the row has no such column; a NULL reads "NULL".
  static std::string cellText(const Row& row, const std::string& column);
  // The integer or double a cell holds, else the fallback (an integer cell
  // never reads as a double, nor the reverse).
  static std::int32_t cellInt(const Row& row, const std::string& column, std::int32_t fallback = 0);
  static double cellReal(const Row& row, const std::string& column, double fallback = 0.0);

  // The device path the wrapper was given.
  const std::string& path() const { return path_; }

 private:
  bool open(const std::string& file);
  void close();
  // Prepares the first statement of the text and binds the values; logs with
  // the given step text on failure.
  sqlite3_stmt* prepare(const std::string& sql, const char* failure, int line);
  bool bind(sqlite3_stmt* statement, const Values& values, int line);
  Rows collect(sqlite3_stmt* statement);
  bool step(sqlite3_stmt* statement, const Values& values, int line);
  // The body of both transaction forms; `rows` is filled when a query is given.
  bool runTransaction(const std::vector<Statement>& statements, const std::string* sql, const Values* values,
                      Rows* rows);

  sqlite3* handle_ = nullptr;
  std::string path_;
  std::mutex mutex_;
};
