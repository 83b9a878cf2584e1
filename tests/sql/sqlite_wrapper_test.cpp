/*
 * Exercises SqliteWrapper on real database files: exec and query with and without bound values,
 * typed cells, transactions and use from many threads. The wrapper reports failure by a false or
 * empty result plus a logged message, so the tests capture the output and compare it too. Each
 * operation opens the file and closes it again, which is why a wrapper can be made before its
 * folder exists and why descriptors_on is expected to count none between operations.
 */
#include "sql/SqliteWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <regex>
#include <thread>

#include "products/gql/gql_schema.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "ColumnTexts.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

using Rows = SqliteWrapper::Rows;
using Values = SqliteWrapper::Values;

// How many of the process's descriptors lead to the file: a wrapper between
// operations holds none.
int descriptors_on(const std::string& file) {
  std::error_code ec;
  // The links under /proc/self/fd hold resolved paths, so the wanted path is resolved the same
  // way; the weak form also accepts a file that does not exist yet.
  const auto wanted = std::filesystem::weakly_canonical(file, ec);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
    // A descriptor can close between the listing and the reading of its link, which gives an error
    // and is passed over. The whole path must match, so a journal beside the database is not
    // counted.
    if (!link_ec && target == wanted) ++count;
  }
  return count;
}

class SqliteWrapperTest : public testing::Test {
 protected:
  SqliteWrapperTest() { filesystem::create_dir(device::path("/root/config")); }

  test::DeviceRoot root;
};

TEST_F(SqliteWrapperTest, EdgeCasesOfOperationsAndCells) {
  // The check gets the capture as well as the wrapper, so a case that expects messages compares
  // them itself; the loop below demands silence of the others. The setup runs before the capture
  // begins.
  struct Case {
    const char* name;
    const char* setup;
    std::function<void(SqliteWrapper&, test::CapturedOutput&)> check;
  };
  const std::vector<Case> cases = {
      {"a query that matches nothing", "CREATE TABLE t (a INT); INSERT INTO t VALUES (1);",
       [](SqliteWrapper& db, test::CapturedOutput&) {
         EXPECT_TRUE(db.query("SELECT a FROM t WHERE a = 2").empty());
         EXPECT_TRUE(db.query("SELECT a FROM t WHERE a = ?", {2}).empty());
       }},
      {"two statements in one text", "CREATE TABLE t (a INT);",
       [](SqliteWrapper& db, test::CapturedOutput&) {
         // query runs only the first statement of the text and exec runs them all: 2 is never
         // stored, while 3 and 4 both are.
         EXPECT_TRUE(db.query("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);").empty());
         EXPECT_EQ(test::column_texts(db.query("SELECT a FROM t"), "a"), (std::vector<std::string>{"1"}));
         EXPECT_TRUE(db.exec("INSERT INTO t VALUES (3); INSERT INTO t VALUES (4);"));
         EXPECT_EQ(test::column_texts(db.query("SELECT a FROM t ORDER BY a"), "a"), (std::vector<std::string>{"1", "3", "4"}));
       }},
      {"a NULL column", "CREATE TABLE t (a INT, b TEXT); INSERT INTO t VALUES (NULL, 'x');",
       [](SqliteWrapper& db, test::CapturedOutput&) {
         Rows rows = db.query("SELECT a, b FROM t");
         ASSERT_EQ(rows.size(), 1u);
         // A NULL is a cell of its own type, not an absent one. It reads as the text NULL, and as
         // an integer it yields the caller's fallback: 0 unless one is given, here 7.
         ASSERT_EQ(rows[0].count("a"), 1u);
         EXPECT_EQ(rows[0].at("a").type, "NULL");
         EXPECT_EQ(SqliteWrapper::cellText(rows[0], "a"), "NULL");
         EXPECT_EQ(SqliteWrapper::cellInt(rows[0], "a"), 0);
         EXPECT_EQ(SqliteWrapper::cellInt(rows[0], "a", 7), 7);
         EXPECT_EQ(SqliteWrapper::cellText(rows[0], "missing"), "");
       }},
      {"an integer beyond 32 bits", "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (4294967297);",
       [](SqliteWrapper& db, test::CapturedOutput&) {
         Rows rows = db.query("SELECT a FROM t");
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(rows[0].at("a").type, "INT");
         // 4294967297 is 2^32 + 1, and cellInt keeps the low 32 bits, hence 1.
         EXPECT_EQ(SqliteWrapper::cellInt(rows[0], "a"), 1);
       }},
      {"two columns of one name", "",
       [](SqliteWrapper& db, test::CapturedOutput&) {
         Rows rows = db.query("SELECT 1 AS v, 'later' AS v");
         ASSERT_EQ(rows.size(), 1u);
         // Cells are keyed by name, so the second v replaces the first and the row holds one cell;
         // a query needs different aliases to keep both.
         ASSERT_EQ(rows[0].size(), 1u);
         EXPECT_EQ(rows[0].at("v").type, "TEXT");
         EXPECT_EQ(SqliteWrapper::cellText(rows[0], "v"), "later");
       }},
      {"the storage classes", "",
       [](SqliteWrapper& db, test::CapturedOutput&) {
         Rows rows = db.query("SELECT 2.5 AS r, 3 AS i, x'0001' AS b, 'text' AS t");
         ASSERT_EQ(rows.size(), 1u);
         const auto& row = rows[0];
         EXPECT_EQ(row.at("r").type, "REAL");
         EXPECT_EQ(row.at("i").type, "INT");
         EXPECT_EQ(row.at("b").type, "UNKNOWN");
         EXPECT_EQ(SqliteWrapper::cellText(row, "b"), "UNKNOWN");
         EXPECT_EQ(row.at("t").type, "TEXT");
         // An integer cell never reads as a double, nor the reverse.
         EXPECT_EQ(SqliteWrapper::cellReal(row, "r"), 2.5);
         EXPECT_EQ(SqliteWrapper::cellInt(row, "r"), 0);
         EXPECT_EQ(SqliteWrapper::cellInt(row, "i"), 3);
         EXPECT_EQ(SqliteWrapper::cellReal(row, "i", -1.0), -1.0);
         EXPECT_EQ(row.at("i").name, "i");
       }},
      {"a UNIQUE violation", "CREATE TABLE t (a TEXT UNIQUE, b INT); INSERT INTO t VALUES ('x', 1);",
       [](SqliteWrapper& db, test::CapturedOutput& out) {
         EXPECT_FALSE(db.exec("INSERT INTO t VALUES ('x', 2)"));
         EXPECT_FALSE(db.exec("INSERT INTO t VALUES (?, ?)", {"x", 3}));
         EXPECT_EQ(out.messages(), std::vector<std::string>(2, "Error: SQL error: UNIQUE constraint failed: t.a"));
         Rows rows = db.query("SELECT a, b FROM t");
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(SqliteWrapper::cellInt(rows[0], "b"), 1);
       }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, case0.db, case1.db and so on, because several of them create a
    // table named t.
    const std::string path = "/root/config/case" + std::to_string(index++) + ".db";
    SqliteWrapper db(path);
    if (*c.setup) {
      ASSERT_TRUE(db.exec(c.setup));
    }
    test::CapturedOutput out;
    c.check(db, out);
    EXPECT_EQ(descriptors_on(device::path(path)), 0) << "the connection stays open";
    if (std::string(c.name) != "a UNIQUE violation") {
      EXPECT_EQ(out.messages(), std::vector<std::string>{});
    }
  }
}

TEST_F(SqliteWrapperTest, MissingFolderFailsEveryOperationUntilItExists) {
  SqliteWrapper db("/root/config/later/gql_database.db");
  {
    test::CapturedOutput out;
    EXPECT_FALSE(db.exec("CREATE TABLE t (a INT)"));
    EXPECT_FALSE(db.exec("INSERT INTO t VALUES (?)", {1}));
    EXPECT_TRUE(db.query("SELECT 1 AS one").empty());
    EXPECT_TRUE(db.query("SELECT ? AS one", {1}).empty());
    EXPECT_FALSE(db.transaction({SqliteWrapper::statement("INSERT INTO t VALUES (?)", {1})}));
    const std::string open_failed = "Error: Failed to open the database: unable to open database file";
    const std::vector<std::string> messages = out.messages();
    // Five operations make five open failures, one each; the two queries add a prepare message
    // apiece, so 5 + 2 = 7 in all.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), open_failed), 5) << out.text();
    // Without a connection nothing is prepared, and the two queries say so.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("Error: Failed to prepare statement: ", 0) == 0; }),
              2);
    EXPECT_EQ(messages.size(), 7u);
    // The log line names the source file and line of the failure. The pattern accepts any line
    // number, so edits that shift the header's lines do not break the test.
    EXPECT_TRUE(std::regex_search(out.text(), std::regex(" sqlite_wrapper\\.h:[0-9]+ +" + open_failed)))
        << out.text();
  }
  // The same wrapper recovers once the folder exists, since every operation tries to open the file
  // anew.
  filesystem::create_dir(device::path("/root/config/later"));
  test::CapturedOutput out;
  EXPECT_TRUE(db.exec("CREATE TABLE t (a INT)"));
  EXPECT_TRUE(db.exec("INSERT INTO t VALUES (?)", {1}));
  EXPECT_EQ(test::column_texts(db.query("SELECT a FROM t"), "a"), std::vector<std::string>{"1"});
  EXPECT_EQ(out.messages(), std::vector<std::string>{});
}

TEST_F(SqliteWrapperTest, BoundValuesStayOneLiteral) {
  SqliteWrapper db("/root/config/gql_database.db");
  ASSERT_TRUE(gql_schema::create_detector_tables(db));
  ASSERT_TRUE(gql_schema::create_beam_tables(db));
  ASSERT_TRUE(gql_schema::create_run_preset_tables(db));
  ASSERT_TRUE(gql_schema::create_daily_counter(db));
  const std::string tables = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
  const std::vector<std::string> before = test::column_texts(db.query(tables), "name");
  ASSERT_EQ(before.size(), 9u);  // the eight and SQLite's own sqlite_sequence

  // The explicit length 10 keeps the bytes after the embedded zero (3 + 1 + 6); built from the
  // bare literal, the string would end after its first three letters.
  const std::vector<std::string> values = {"Lab 3's chamber", "x'); DROP TABLE gql_main; --", "a\"b",
                                           "'; DELETE FROM gql_detector; SELECT '", std::string("nul\0inside", 10)};
  int serial = 0;
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    const std::string number = std::to_string(serial++);
    ASSERT_TRUE(db.exec("INSERT INTO gql_detector (nickname, serial_number) VALUES (?, ?)", {value, number}));
    ASSERT_TRUE(db.transaction({SqliteWrapper::statement(
        "INSERT INTO gql_main (name, collect_time, detector) VALUES (?, ?, ?)", {value, number, value})}));
    Rows rows = db.query("SELECT nickname FROM gql_detector WHERE nickname = ? AND serial_number = ?", {value, number});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(SqliteWrapper::cellText(rows[0], "nickname"), value);
    rows = db.query("SELECT name, detector FROM gql_main WHERE collect_time = ?", {number});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(SqliteWrapper::cellText(rows[0], "name"), value);
    EXPECT_EQ(SqliteWrapper::cellText(rows[0], "detector"), value);
  }
  // A DELETE run from inside a value would show here as missing rows, and a DROP as a failed query
  // or a table gone from the list.
  EXPECT_EQ(db.query("SELECT id FROM gql_detector").size(), values.size());
  EXPECT_EQ(db.query("SELECT name FROM gql_main").size(), values.size());
  EXPECT_EQ(test::column_texts(db.query(tables), "name"), before);
}

TEST_F(SqliteWrapperTest, BoundValueKinds) {
  SqliteWrapper db("/root/config/gql_database.db");
  // The columns have no declared type, so SQLite applies no affinity and each value keeps the
  // storage class it was bound with.
  ASSERT_TRUE(db.exec("CREATE TABLE v (a, b, c, d, e)"));
  ASSERT_TRUE(db.exec("INSERT INTO v VALUES (?, ?, ?, ?, ?)",
                      {nullptr, std::int64_t{4294967297}, 1.25, std::numeric_limits<double>::quiet_NaN(), -7}));
  Rows rows = db.query("SELECT a, b, typeof(b) AS tb, c, d, e FROM v");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("a").type, "NULL");
  EXPECT_EQ(SqliteWrapper::cellText(rows[0], "tb"), "integer");  // stored whole, read as its low 32 bits
  EXPECT_EQ(SqliteWrapper::cellInt(rows[0], "b"), 1);
  EXPECT_EQ(SqliteWrapper::cellReal(rows[0], "c"), 1.25);
  EXPECT_EQ(rows[0].at("d").type, "NULL");  // not finite
  EXPECT_EQ(SqliteWrapper::cellInt(rows[0], "e"), -7);

  // A statement with more or fewer values than places is refused, not run.
  test::CapturedOutput out;
  EXPECT_FALSE(db.exec("INSERT INTO v (a) VALUES (?)", {1, 2}));
  // SQLite itself treats an unbound place as NULL, so without the wrapper's count check this
  // insert would store a row with b NULL.
  EXPECT_FALSE(db.exec("INSERT INTO v (a, b) VALUES (?, ?)", {1}));
  // An empty value list is still counted, so the open place is reported rather than compared as
  // NULL. The empty result alone would not tell this failure from a search without matches; the
  // message does.
  EXPECT_TRUE(db.query("SELECT a FROM v WHERE a = ?", {}).empty());
  EXPECT_EQ(out.messages(), (std::vector<std::string>{"Error: SQL error: 2 values given for 1 parameters",
                                                      "Error: SQL error: 1 values given for 2 parameters",
                                                      "Error: SQL error: 0 values given for 1 parameters"}));
  EXPECT_EQ(db.query("SELECT a FROM v").size(), 1u);
}

TEST_F(SqliteWrapperTest, TransactionStoresAllOrNothing) {
  SqliteWrapper db("/root/config/gql_database.db");
  ASSERT_TRUE(db.exec("CREATE TABLE t (a TEXT UNIQUE, b REAL)"));
  const std::string insert = "INSERT INTO t (a, b) VALUES (?, ?)";
  {
    test::CapturedOutput out;
    // The third statement repeats "one" after two good inserts, so the empty table afterwards
    // proves a rollback and not a failure at the start.
    EXPECT_FALSE(db.transaction({SqliteWrapper::statement(insert, {"one", 1.0}),
                                 SqliteWrapper::statement(insert, {"two", 2.0}),
                                 SqliteWrapper::statement(insert, {"one", 3.0})}));
    EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: SQL error: UNIQUE constraint failed: t.a"});
  }
  EXPECT_TRUE(db.query("SELECT a FROM t").empty());

  // The bulk form: one statement stepped once per row; a failing row undoes
  // the rows before it, and the rows are all stored when none fails.
  std::vector<Values> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back({"row" + std::to_string(i), i * 0.5});
  std::vector<Values> failing = rows;
  // The duplicate of row0 comes last, after 1000 rows that succeed, so the rollback has all of
  // them to undo.
  failing.push_back({"row0", 0.0});
  {
    test::CapturedOutput out;
    EXPECT_FALSE(db.transaction({SqliteWrapper::bulk(insert, failing)}));
    EXPECT_EQ(out.messages().size(), 1u);
  }
  EXPECT_TRUE(db.query("SELECT a FROM t").empty());
  {
    test::CapturedOutput out;
    // Here the bulk itself is good and a later statement fails. The bulk's rows must go too, since
    // the unit is the whole list and not its single entries.
    EXPECT_FALSE(db.transaction(
        {SqliteWrapper::bulk(insert, rows), SqliteWrapper::statement("INSERT INTO nowhere VALUES (?)", {1})}));
    EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: SQL error: no such table: nowhere"});
  }
  EXPECT_TRUE(db.query("SELECT a FROM t").empty());

  test::CapturedOutput out;
  // The same rows can be stored now without a UNIQUE conflict only because the failed attempts
  // left nothing; 1000 from the bulk and 1 more make 1001.
  ASSERT_TRUE(db.transaction({SqliteWrapper::bulk(insert, rows), SqliteWrapper::statement(insert, {"last", 9.0})}));
  EXPECT_EQ(db.query("SELECT a FROM t").size(), 1001u);
  Rows found = db.query("SELECT b FROM t WHERE a = ?", {"row999"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellReal(found[0], "b"), 499.5);
  // Nothing of the transaction is left behind on the file.
  EXPECT_TRUE(db.exec("BEGIN IMMEDIATE; COMMIT;"));
  EXPECT_EQ(descriptors_on(device::path("/root/config/gql_database.db")), 0);
  EXPECT_EQ(out.messages(), std::vector<std::string>{});
}

// One wrapper shared by eight threads and four wrappers on the same file
// used by four more, all at once: every insert and select succeeds.
TEST_F(SqliteWrapperTest, ThreadsShareOneWrapperAndOneFile) {
  const std::string path = "/root/config/gql_database.db";
  SqliteWrapper shared(path);
  ASSERT_TRUE(shared.exec("CREATE TABLE t (thread INTEGER, n INTEGER, label TEXT)"));
  std::vector<std::unique_ptr<SqliteWrapper>> own;
  for (int i = 0; i < 4; ++i) own.push_back(std::make_unique<SqliteWrapper>(path));

  constexpr int kThreads = 12;
  constexpr int kOperations = 200;
  // The threads only count their failures, in atomics because all twelve share them; the
  // assertions follow once the threads have ended.
  std::atomic<int> failed_inserts{0}, failed_selects{0};
  test::CapturedOutput out;
  {
    // The jthreads join when this block ends, so the counters and the captured output are read
    // after the last operation, and the wrappers outlive their users.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Threads 0 to 7 use the shared wrapper; 8 to 11 take own[0] to own[3], one each.
      SqliteWrapper& db = t < 8 ? shared : *own[static_cast<std::size_t>(t - 8)];
      // Capturing db by reference binds to the wrapper itself, which outlives the loop pass, while
      // t is copied because the loop changes it.
      threads.emplace_back([&db, t, &failed_inserts, &failed_selects] {
        for (int n = 0; n < kOperations; ++n) {
          // No two threads write the same pair of thread and n, so the select right after the
          // insert must find exactly one row, its own.
          if (!db.exec("INSERT INTO t (thread, n, label) VALUES (?, ?, ?)", {t, n, "thread's row"})) ++failed_inserts;
          Rows rows = db.query("SELECT label FROM t WHERE thread = ? AND n = ?", {t, n});
          if (rows.size() != 1 || SqliteWrapper::cellText(rows[0], "label") != "thread's row") ++failed_selects;
        }
      });
    }
  }
  EXPECT_EQ(failed_inserts.load(), 0);
  EXPECT_EQ(failed_selects.load(), 0);
  EXPECT_EQ(out.messages(), std::vector<std::string>{});
  // Grouped and ordered by thread, the twelve result rows line up with their index. A lost insert
  // would leave its thread with fewer than 200 distinct values of n.
  Rows counts = shared.query("SELECT thread, count(DISTINCT n) AS rows FROM t GROUP BY thread ORDER BY thread");
  ASSERT_EQ(counts.size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(SqliteWrapper::cellInt(counts[static_cast<std::size_t>(t)], "thread"), t);
    EXPECT_EQ(SqliteWrapper::cellInt(counts[static_cast<std::size_t>(t)], "rows"), kOperations);
  }
}

}  // namespace
