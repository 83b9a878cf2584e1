/*
 * Runs the gql_schema creators on a SQLite file under a test device root and compares what SQLite
 * then reports with the expected tables, columns and constraints; one plain test checks the SQL
 * texts alone. The fixture supplies a wrapper on one database path, create_all fills it, and
 * columns_of reads a table's layout back. A failed statement shows both as a false result and as a
 * captured message.
 */
#include "products/gql/gql_schema.h"

#include <gtest/gtest.h>

#include "sql/SqliteWrapper.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "ColumnTexts.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

using Rows = SqliteWrapper::Rows;

const char* const kDatabase = "/root/config/gql_database.db";

std::vector<std::string> columns_of(SqliteWrapper& db, const std::string& table) {
  return test::column_texts(db.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table}), "name");
}

// Each result is stored before they are combined, so a creator that fails does not keep the later
// ones from running through the short circuit of &&.
bool create_all(SqliteWrapper& db) {
  const bool detector = gql_schema::create_detector_tables(db);
  const bool beam = gql_schema::create_beam_tables(db);
  const bool run_preset = gql_schema::create_run_preset_tables(db);
  return gql_schema::create_daily_counter(db) && detector && beam && run_preset;
}

// The size test must come first: with a shorter text the unsigned subtraction would wrap and
// compare would throw.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class GqlSchemaTest : public testing::Test {
 protected:
  // The body runs after root and db are built, so the folder appears after the wrapper. That order
  // works because the file is opened by the first operation, not by the constructor.
  GqlSchemaTest() { filesystem::create_dir(device::path("/root/config")); }

  test::DeviceRoot root;
  SqliteWrapper db{kDatabase};
};

TEST_F(GqlSchemaTest, CreationMakesTheEightTablesOnce) {
  const std::string file = device::path(kDatabase);
  ASSERT_FALSE(filesystem::exists(file));
  test::CapturedOutput out;
  ASSERT_TRUE(create_all(db));
  // The type is not filtered, so an extra index or view would show up too. The name pattern drops
  // SQLite's own entries, such as sqlite_sequence and the automatic index behind a UNIQUE
  // constraint.
  const std::string tables = "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name";
  const Rows first = db.query(tables);
  EXPECT_EQ(test::column_texts(first, "name"),
            (std::vector<std::string>{"DailyCounter", "detector_manager", "gql_beam_detector", "gql_detector",
                                      "gql_main", "gql_main_data", "run_preset", "run_preset_rule"}));
  const std::string content = filesystem::read_file(file);

  ASSERT_TRUE(create_all(db));
  EXPECT_EQ(test::column_texts(db.query(tables), "sql"), test::column_texts(first, "sql"));
  // Equal bytes mean the second run changed nothing, not even in the file header.
  EXPECT_EQ(filesystem::read_file(file), content);
  EXPECT_EQ(out.messages(), std::vector<std::string>{});

  // 138 is 10 leading columns plus 128 generated ones, so calibration0 sits at index 10 and
  // calibration127 at 10 + 127 = 137. In the same way gql_main_data has 4 + 128 = 132, with
  // data127 at 131.
  EXPECT_EQ(columns_of(db, "gql_detector").size(), 138u);
  EXPECT_EQ(columns_of(db, "gql_main_data").size(), 132u);
  EXPECT_EQ(columns_of(db, "gql_beam_detector").size(), 137u);
  EXPECT_EQ(columns_of(db, "gql_main").size(), 27u);
  EXPECT_EQ(columns_of(db, "run_preset_rule").size(), 13u);
  const std::vector<std::string> detector = columns_of(db, "gql_detector");
  EXPECT_EQ(detector[9], "update_time");
  EXPECT_EQ(detector[10], "calibration0");
  EXPECT_EQ(detector[137], "calibration127");
  const std::vector<std::string> samples = columns_of(db, "gql_main_data");
  EXPECT_EQ(samples[4], "data0");
  EXPECT_EQ(samples[131], "data127");
}

TEST(GqlSchemaTexts, GeneratedColumnsFollowTheHeads) {
  const std::string detector = gql_schema::detector_text();
  // The searched pieces span the seam between the leading columns and the generated ones, where a
  // lost or doubled comma would break the statement.
  EXPECT_NE(detector.find("update_time DATETIME , calibration0 REAL, calibration1 REAL"), std::string::npos);
  EXPECT_TRUE(ends_with(detector, ", calibration127 REAL, UNIQUE (nickname, serial_number));"));
  const std::string samples = gql_schema::main_data_text();
  EXPECT_NE(samples.find("unit TEXT, data0 REAL, data1 REAL"), std::string::npos);
  EXPECT_TRUE(ends_with(samples, ", data127 REAL, PRIMARY KEY (collect_time, timestamp));"));
  const std::string beam_detector = gql_schema::beam_detector_text();
  EXPECT_NE(beam_detector.find("collected_time DATETIME , calibration0 REAL"), std::string::npos);
  EXPECT_TRUE(ends_with(beam_detector, ", calibration127 REAL);"));
  EXPECT_TRUE(ends_with(gql_schema::daily_counter_text(), "CurrentRunPresetID INTEGER)"));
  EXPECT_EQ(gql_schema::calibration_column(5), "calibration5");
  EXPECT_EQ(gql_schema::data_column(127), "data127");
  EXPECT_EQ(gql_schema::data_column(128), "");
}

TEST_F(GqlSchemaTest, ConstraintsAndDefaults) {
  ASSERT_TRUE(create_all(db));
  const std::string add = "INSERT INTO gql_detector (nickname, serial_number) VALUES (?, ?)";
  ASSERT_TRUE(db.exec(add, {"Lab 3's chamber", "S1"}));
  {
    test::CapturedOutput out;
    EXPECT_FALSE(db.exec(add, {"Lab 3's chamber", "S1"}));
    EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: SQL error: UNIQUE constraint failed: "
                                                       "gql_detector.nickname, gql_detector.serial_number"});
  }
  EXPECT_TRUE(db.exec(add, {"Lab 3's chamber", "S2"}));
  EXPECT_EQ(db.query("SELECT id FROM gql_detector").size(), 2u);

  // Only nickname and serial number given: the accessories default, NULL in
  // every other column but the record number.
  const Rows detector = db.query("SELECT * FROM gql_detector WHERE serial_number = ?", {"S1"});
  ASSERT_EQ(detector.size(), 1u);
  // Cells are keyed by column name, so 138 cells also mean that no two columns share a name.
  EXPECT_EQ(detector[0].size(), 138u);
  for (const auto& [name, cell] : detector[0]) {
    SCOPED_TRACE(name);
    if (name == "id") {
      EXPECT_EQ(cell.type, "INT");
    } else if (name == "accessories") {
      EXPECT_EQ(SqliteWrapper::cellText(detector[0], name), "Quillet Filter");
    } else if (name != "nickname" && name != "serial_number") {
      EXPECT_EQ(cell.type, "NULL");
    }
  }

  ASSERT_TRUE(db.exec("INSERT INTO run_preset_rule (run_preset_name, beam_number) VALUES (?, ?)", {"Daily QA", 3}));
  const Rows rule = db.query("SELECT * FROM run_preset_rule WHERE run_preset_name = ?", {"Daily QA"});
  ASSERT_EQ(rule.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellInt(rule[0], "beam_number"), 3);
  for (unsigned i = 0; i < 10; ++i) {
    const std::string name = "data" + std::to_string(i);
    SCOPED_TRACE(name);
    EXPECT_EQ(rule[0].at(name).type, "REAL");
    // The fallback -1.0 tells a stored 0.0 from a cell that does not read as a double.
    EXPECT_EQ(SqliteWrapper::cellReal(rule[0], name, -1.0), 0.0);
  }
}

TEST_F(GqlSchemaTest, ExistingNarrowerTableIsNotExtended) {
  // gql_main as an older file holds it, without the run preset columns.
  std::string older = gql_schema::main_text();
  const std::string extra = ", order_number INT, run_preset_name TEXT";
  // Without this check a changed schema text would make erase throw instead of failing with a
  // clear assertion.
  ASSERT_NE(older.find(extra), std::string::npos);
  older.erase(older.find(extra), extra.size());
  ASSERT_TRUE(db.exec(older));
  const std::vector<std::string> columns = columns_of(db, "gql_main");
  ASSERT_EQ(columns.size(), 25u);

  // Creation reports success although gql_main has 25 columns and not the current 27, so a true
  // result does not promise that every column is present.
  ASSERT_TRUE(create_all(db));
  EXPECT_EQ(columns_of(db, "gql_main"), columns);
  test::CapturedOutput out;
  EXPECT_FALSE(db.exec("INSERT INTO gql_main (name, collect_time, run_preset_name) VALUES (?, ?, ?)",
                       {"2026-12-16_#1", "2026-12-16 04:40:00.000000", "Daily QA"}));
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: SQL error: table gql_main has no column named "
                                                     "run_preset_name"});
  EXPECT_TRUE(db.query("SELECT name FROM gql_main").empty());
}

}  // namespace
