#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/IO.h"
#include "core/StringIO.h"
#include "formats/CSVBuilder.h"
#include "formats/csv.h"
#include "std/x2x.h"
#include "std/xtime.h"
#include "support/DeviceRoot.h"

namespace {

using Rows = std::vector<std::pair<int, std::vector<std::string>>>;

// Reads a file of the given content; the rows called back, and the result.
std::pair<bool, Rows> read(const test::DeviceRoot& root, const std::string& content) {
  const std::string path = root.write("/root/upload/table.csv", content);
  Rows rows;
  const bool ok = csv::read_file(path, [&](std::int32_t line, std::vector<std::string>& fields) {
    rows.emplace_back(line, fields);
    return true;
  });
  return {ok, rows};
}

TEST(CSVBuilder, FieldsRowsAndCommas) {
  CSVBuilder csv;
  csv.nextField().text() += "a";
  csv.nextField().text() += "b";
  csv.endRow();
  csv.nextField().text() += "c";
  EXPECT_EQ(csv.str(), "a,b\nc");  // no line feed until the row ends

  csv.clear();
  EXPECT_EQ(csv.str(), "");
  csv.nextField().nextField().text() += "x";  // an empty first field
  csv.endRow().nextField();
  EXPECT_EQ(csv.str(), ",x\n");
}

TEST(CSVBuilder, ValuesAndTextsAsJSON) {
  const std::uint64_t saved = xtime::cached_ns.load();
  xtime::cached_ns.store(1000);
  IO<double> current(VTree().set("name", "current").set("value", "1.5"));
  StringIO note(VTree().set("name", "note").set("value", "say \"hi\", twice"));
  IO<bool> flag(VTree().set("name", "flag").set("value", "true"));
  IOBase bare(VTree().set("name", "bare"));
  current.init();
  note.init();
  flag.init();

  CSVBuilder csv;
  x2x::to_json(std::string("label, with comma"), csv.nextField().text());
  csv.addValue(current).addValue(note).addValue(flag).addValue(bare).endRow();
  EXPECT_EQ(csv.str(), "\"label, with comma\",1.5,\"say \\\"hi\\\", twice\",true,\n");
  xtime::cached_ns.store(saved);
}

TEST(CsvReadFile, LinesFieldsAndTheClosingEmptyRow) {
  test::DeviceRoot root;
  const Rows expected{{0, {"x", "y"}}, {1, {"z"}}, {2, {""}}};
  const struct {
    const char* content;
    Rows rows;
  } cases[] = {
      {"x,y\nz\n", expected},
      {"x,y\r\nz\r\n", expected},
      {"x,y\nz", expected},  // a last line without its line feed
      {"", {{0, {""}}}},
      {"a,,b\n", {{0, {"a", "", "b"}}, {1, {""}}}},
      {",,\n\n", {{0, {"", "", ""}}, {1, {""}}, {2, {""}}}},
      {" a, b\t\n", {{0, {"a", " b"}}, {1, {""}}}},  // the line is trimmed, not the fields
      {"\"p,q\",r\n", {{0, {"\"p", "q\"", "r"}}, {1, {""}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.content)));
    auto [ok, rows] = read(root, c.content);
    EXPECT_TRUE(ok);
    EXPECT_EQ(rows, c.rows);
  }
}

TEST(CsvReadFile, StopsWhenTheCallbackSaysSoAndFailsOnAMissingFile) {
  test::DeviceRoot root;
  const std::string path = root.write("/root/upload/table.csv", "a\nb\nc\n");
  std::vector<std::string> seen;
  EXPECT_FALSE(csv::read_file(path, [&](std::int32_t, std::vector<std::string>& fields) {
    seen.push_back(std::move(fields[0]));  // the callback may take the fields over
    return seen.size() < 2;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

  int calls = 0;
  EXPECT_FALSE(csv::read_file(root.path("/root/upload/missing.csv"), [&](std::int32_t, std::vector<std::string>&) {
    ++calls;
    return true;
  }));
  EXPECT_EQ(calls, 0);
}

// A line's length and its field count are bounded: a line at the bound is
// read (across the reader's blocks), one beyond it ends the reading with the
// reason, after the lines before it.
TEST(CsvReadFile, ALineLongerOrWiderThanTheBoundEndsTheReading) {
  test::DeviceRoot root;
  const std::string longest(csv::kMaxLineBytes, 'x');
  const std::string widest(csv::kMaxFields - 1, ',');
  const struct {
    const char* what;
    std::string content;
    bool ok;
    std::size_t rows;  // called back, the closing empty row included
    const char* error;
  } cases[] = {
      {"the longest line", "a\n" + longest + "\n", true, 3, ""},
      {"the longest line unterminated", "a\n" + longest, true, 3, ""},
      {"a byte longer", "a\n" + longest + "x\nb\n", false, 1, "line 2 is longer than 65536 bytes"},
      {"a byte longer unterminated", "a\n" + longest + "x", false, 1, "line 2 is longer than 65536 bytes"},
      {"a long line of blanks", "a\n" + std::string(8 * csv::kMaxLineBytes, ' ') + "\n", false, 1,
       "line 2 is longer than 65536 bytes"},
      {"the widest row", widest + "\n", true, 2, ""},
      {"a field more", "a\n" + widest + ",\n", false, 1, "line 2 has more than 1024 fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = root.write("/root/upload/table.csv", c.content);
    std::size_t rows = 0;
    std::string error = "before";
    EXPECT_EQ(csv::read_file(path, [&](std::int32_t, std::vector<std::string>&) { return ++rows > 0; }, error), c.ok);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
