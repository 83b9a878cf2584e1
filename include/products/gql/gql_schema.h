#pragma once
// The tables of the beam-range database. There is no schema version and no
// migration: each owner creates its tables with "CREATE TABLE IF NOT EXISTS"
// when it has initialised, so a missing file or table is made on the first
// start and an existing one is reused as it is (a table with fewer columns
// stays so, and statements naming a missing column fail with a logged line).
//
// The owners: the detector records make gql_detector and detector_manager
// (at initialisation and again before every add, CSV update and delete); the
// beam plot detail table makes gql_main, gql_main_data and gql_beam_detector;
// the run preset table makes run_preset and run_preset_rule; the results
// detail table makes DailyCounter.

#include <string>

class SqliteWrapper;

namespace gql_schema {

// The number of detector channels, and so of the calibration and data
// columns of a row.
inline constexpr unsigned kChannels = 128;

// The column names built from a channel index ("calibration7", "data0"):
// the only way such a name reaches SQL text. An index outside the channels
// gives "" (which no statement accepts as a column).
std::string calibration_column(unsigned channel);
std::string data_column(unsigned channel);

// The creation texts, one per table.
std::string detector_text();          // gql_detector
std::string detector_manager_text();  // detector_manager
std::string main_text();              // gql_main
std::string main_data_text();         // gql_main_data
std::string beam_detector_text();     // gql_beam_detector
std::string run_preset_text();        // run_preset
std::string run_preset_rule_text();   // run_preset_rule
std::string daily_counter_text();     // DailyCounter

// Each owner's tables, every text run even when one fails (each failure is
// logged by the wrapper); true when all succeeded.
bool create_detector_tables(SqliteWrapper& db);
bool create_beam_tables(SqliteWrapper& db);
bool create_run_preset_tables(SqliteWrapper& db);
bool create_daily_counter(SqliteWrapper& db);

// Whether the file is an intact SQLite database holding every table above
// with at least its columns (other tables and columns are allowed): what an
// upload must be to replace the beam database. Opened read-only; false with
// the reason in `reason`.
bool is_database_of_schema(const std::string& file, std::string& reason);

}  // namespace gql_schema
