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

}  // namespace
