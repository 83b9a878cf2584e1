/*
 * Holds the SQL text of the product's tables, creates them in groups and checks whether a given
 * file has the same layout. Creation and check use the same text functions, so a column added to a
 * text also becomes a requirement for the files that are checked. CREATE TABLE IF NOT EXISTS
 * leaves an existing table as it is, so a changed text does not alter databases made earlier. The
 * check builds the schema in memory and compares it by name with the file, which it opens
 * read-only.
 */
#include "products/gql/gql_schema.h"

#include <sqlite3.h>

#include <set>

#include "sql/SqliteWrapper.h"

namespace gql_schema {

namespace {

// Channels count from 0, so channel 5 with the stem "data" gives "data5". A channel at or beyond
// kChannels gives an empty string, which a caller has to test for before using it as a column
// name.
std::string indexed_column(const char* stem, unsigned channel) {
  if (channel >= kChannels) return "";
  return stem + std::to_string(channel);
}

// The head, then ", <stem><i> REAL" for every channel, then the tail.
std::string with_channels(const char* head, const char* stem, const char* tail) {
  // Each channel column brings its own leading comma, so the head must end without one, and a tail
  // that adds a constraint must begin with one.
  std::string text = head;
  for (unsigned i = 0; i < kChannels; ++i) text += ", " + indexed_column(stem, i) + " REAL";
  return text + tail;
}

bool run_all(SqliteWrapper& db, std::initializer_list<std::string> texts) {
  bool ok = true;
  // exec stands to the left of && so that it runs even after a failure. If the first of three
  // texts fails, the other two tables are still attempted and the result is false.
  for (const std::string& text : texts) ok = db.exec(text) && ok;
  return ok;
}

}  // namespace

std::string calibration_column(unsigned channel) { return indexed_column("calibration", channel); }
std::string data_column(unsigned channel) { return indexed_column("data", channel); }

// A nickname may repeat with another serial number, but the pair may not. SQLite treats NULLs as
// distinct in a UNIQUE constraint, so rows without a serial number do not clash.
std::string detector_text() {
  return with_channels(
      "CREATE TABLE IF NOT EXISTS gql_detector (id INTEGER PRIMARY KEY AUTOINCREMENT, nickname TEXT, "
      "serial_number TEXT, variant INTEGER, filter_thickness REAL, filter_sigma REAL, accessories TEXT default "
      "'Quillet Filter', csv_path TEXT, create_time DATETIME, update_time DATETIME ",
      "calibration", ", UNIQUE (nickname, serial_number));");
}

std::string detector_manager_text() {
  return "CREATE TABLE IF NOT EXISTS detector_manager (id INTEGER PRIMARY KEY AUTOINCREMENT, serial_number TEXT, "
         "hash_string TEXT);";
}

std::string main_text() {
  return "CREATE TABLE IF NOT EXISTS gql_main (collect_time DATETIME, nominal_energy REAL, mean_energy REAL, "
         "energy_spread REAL, d80 REAL, peak_percentage REAL, result TEXT, total_charge REAL, name TEXT, beam_type "
         "TEXT, update_time DATETIME, centroid REAL, sigma REAL, amplitude REAL, expected_energy REAL, "
         "expected_spread REAL, expected_d80 REAL, expected_peak_percentage REAL, user_tolerances_energy REAL, "
         "user_tolerances_spread REAL, user_tolerances_d80 REAL, user_tolerances_peak_percentage REAL, detector "
         "TEXT, sample_count INT, theoretical_sigma REAL, order_number INT, run_preset_name TEXT, PRIMARY KEY "
         "(name, collect_time));";
}

// The name is stored but is not part of the key: two rows with the same collect time and timestamp
// clash even under different names.
std::string main_data_text() {
  return with_channels(
      "CREATE TABLE IF NOT EXISTS gql_main_data (name TEXT, collect_time DATETIME, timestamp TEXT, unit TEXT",
      "data", ", PRIMARY KEY (collect_time, timestamp));");
}

// Unlike gql_detector, this table has no UNIQUE constraint, so the same detector can be stored
// repeatedly, each time with its own calibration values.
std::string beam_detector_text() {
  return with_channels(
      "CREATE TABLE IF NOT EXISTS gql_beam_detector (id INTEGER PRIMARY KEY AUTOINCREMENT, nickname TEXT, "
      "serial_number TEXT, variant TEXT, filter_thickness REAL, filter_sigma REAL, suppressed_channels TEXT, "
      "accessories TEXT default 'Quillet Filter', collected_time DATETIME ",
      "calibration", ");");
}

std::string run_preset_text() {
  return "CREATE TABLE IF NOT EXISTS run_preset (name TEXT, result TEXT, beam_number INT, beam_complete INT, "
         "update_time DATETIME, detector TEXT, mode_name TEXT, PRIMARY KEY (name, update_time));";
}

// The lookups by name depend on run_preset_name being UNIQUE. data0 to data9 bound the beams a
// program can hold, so these columns and the limit in RunPresetSetting have to change together.
// AUTOINCREMENT ids start at 1, which leaves 0 free to mean no program.
std::string run_preset_rule_text() {
  return "CREATE TABLE IF NOT EXISTS run_preset_rule (id INTEGER PRIMARY KEY AUTOINCREMENT,run_preset_name TEXT "
         "NOT NULL UNIQUE,beam_number INT,data0 REAL DEFAULT 0.0,data1 REAL DEFAULT 0.0,data2 REAL DEFAULT "
         "0.0,data3 REAL DEFAULT 0.0,data4 REAL DEFAULT 0.0,data5 REAL DEFAULT 0.0,data6 REAL DEFAULT 0.0,data7 "
         "REAL DEFAULT 0.0,data8 REAL DEFAULT 0.0,data9 REAL DEFAULT 0.0);";
}

std::string daily_counter_text() {
  return "CREATE TABLE IF NOT EXISTS DailyCounter (DateKey TEXT PRIMARY KEY, CurrentID INTEGER, CurrentRunPresetID "
         "INTEGER)";
}

bool create_detector_tables(SqliteWrapper& db) { return run_all(db, {detector_text(), detector_manager_text()}); }

bool create_beam_tables(SqliteWrapper& db) {
  return run_all(db, {main_text(), main_data_text(), beam_detector_text()});
}

bool create_run_preset_tables(SqliteWrapper& db) { return run_all(db, {run_preset_text(), run_preset_rule_text()}); }

bool create_daily_counter(SqliteWrapper& db) { return db.exec(daily_counter_text()); }

namespace {

// Closes the handle on every return path. sqlite3_open can leave a handle even when it fails, and
// sqlite3_close accepts null. A copy of this struct would close the same handle twice.
struct Connection {
  sqlite3* handle = nullptr;
  ~Connection() { sqlite3_close(handle); }
};

// The texts of the first column of every row; false when the statement fails.
bool first_column(sqlite3* db, const char* sql, const std::string* bound, std::vector<std::string>& out) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
  // A null bound means that the statement has no parameter. SQLITE_TRANSIENT makes SQLite take its
  // own copy of the text.
  if (bound) sqlite3_bind_text(statement, 1, bound->c_str(), -1, SQLITE_TRANSIENT);
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(statement);
  // An end other than SQLITE_DONE is a failure; rows read before it stay in out.
  return step == SQLITE_DONE;
}

}  // namespace

bool is_database_of_schema(const std::string& file, std::string& reason) {
  // The schema as the owners make it, in memory.
  Connection reference;
  if (sqlite3_open(":memory:", &reference.handle) != SQLITE_OK) {
    reason = "the reference schema cannot be made";
    return false;
  }
  const std::string texts[] = {detector_text(),  detector_manager_text(), main_text(),
                               main_data_text(), beam_detector_text(),    run_preset_text(),
                               run_preset_rule_text(), daily_counter_text()};
  for (const std::string& text : texts)
    if (sqlite3_exec(reference.handle, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      reason = "the reference schema cannot be made";
      return false;
    }
  // Opening can succeed on a file that is no database, because SQLite reads the content later.
  // quick_check forces that read and returns the single row "ok" when it finds nothing wrong.
  Connection upload;
  std::vector<std::string> check;
  if (sqlite3_open_v2(file.c_str(), &upload.handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      !first_column(upload.handle, "PRAGMA quick_check", nullptr, check) || check.size() != 1 || check[0] != "ok") {
    reason = "not an intact SQLite database";
    return false;
  }
  std::vector<std::string> tables;
  // The name filter drops SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT
  // brings in.
  first_column(reference.handle, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
               nullptr, tables);
  const char* const columns_of = "SELECT name FROM pragma_table_info(?1)";
  for (const std::string& table : tables) {
    std::vector<std::string> wanted, held;
    first_column(reference.handle, columns_of, &table, wanted);
    if (!first_column(upload.handle, columns_of, &table, held) || held.empty()) {
      reason = "no table " + table;
      return false;
    }
    // Names are all that is compared: column types, keys and additional tables or columns are not
    // looked at. The first missing column ends the check and is named in reason.
    const std::set<std::string> present(held.begin(), held.end());
    for (const std::string& column : wanted)
      if (!present.count(column)) {
        reason = "table " + table + " has no column " + column;
        return false;
      }
  }
  return true;
}

}  // namespace gql_schema
