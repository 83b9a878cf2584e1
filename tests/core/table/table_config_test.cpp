// The table configuration: its JSON text, change counting, the capacity that
// follows the row count, clearing and adding columns.

#include <gtest/gtest.h>

#include "core/AnalogIO.h"
#include "core/IO.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"
#include "support/VectorTable.h"

namespace {

using test::named;

class TableConfigTest : public test::ClockedTest {
 protected:
  std::string json() const {
    std::string out;
    table.writeConfigJSON(out);
    return out;
  }

  test::TestRoot root;
  test::VectorTable table{named(&root, "t")};
};

TEST_F(TableConfigTest, FreshConfigurationWritesTheEmptyShape) {
  root.init();
  // The whole text is compared, so key order and spacing count as well, such as the missing blank
  // after the colon of columnCount.
  EXPECT_EQ(json(),
            "{ \"rowCount\": 0, \"columnCount\":0, \"tableName\":\"t\", \"colNames\": [], \"colTypes\": [], "
            "\"colEditables\": [], \"colHiddens\": [], \"colUnits\": [], \"colColors\": [], \"colFormat\": [], "
            "\"colChannelX\": [], \"colChannelY\": [], \"colChannelColors\": [], \"highlightEnabled\": false, "
            "\"highlightRowBegin\": 0, \"highlightRowEnd\": 0, \"focusRow\": 0}");
  // The growth test below relies on this default: 100 rows still fit and 150 do not.
  EXPECT_EQ(table.config.row_capacity.value.get(), 100u);
  EXPECT_TRUE(table.config.hidden.get());
  EXPECT_EQ(table.icon.get(), "th");
}

TEST_F(TableConfigTest, ColumnsShowInTheirArrays) {
  IO<int> spot_no(named(&root, "spot_no"));
  AnalogIO x(named(&root, "x").set("units", "mm").set("color", "red"));
  root.init();
  TableConfig& config = table.config;
  // Builds column 0 by hand: one entry goes into each of these parallel arrays, and then the count
  // is raised to match, so that addColumn puts x at index 1.
  config.column_names.pushBack("spot_no");
  config.column_types.append(Int32);
  config.column_hiddens.append(false);
  config.column_units.pushBack("");
  config.column_colors.pushBack("");
  config.column_format.pushBack("");
  config.column_count.value.set(1u);
  // The second argument is the column to draw against: x at index 1 over column 0 gives
  // colChannelX [0] and colChannelY [1].
  config.addColumn(x, 0);
  const std::string text = json();
  EXPECT_NE(text.find("\"columnCount\":2,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"colNames\": [\"spot_no\",\"x\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"colTypes\": [1,3]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"colUnits\": [\"\",\"mm\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"colChannelX\": [0], \"colChannelY\": [1], \"colChannelColors\": [\"red\"]"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(
      ", \"highlightEnabled\": false, \"highlightRowBegin\": 0, \"highlightRowEnd\": 0, \"focusRow\": 0}"))
      << text;
}

TEST_F(TableConfigTest, ChangeCountFollowsTheShapeOnly) {
  root.init();
  TableConfig& config = table.config;
  // Counts are compared with a snapshot taken before the step under test, as earlier steps move
  // the counter too.
  const auto count = [&] { return config.change_count.value.get(); };

  const auto before_focus = count();
  config.focus_row.value.set(7u);
  EXPECT_EQ(count(), before_focus);
  // The focus row still shows in the JSON; only the count ignores it.
  EXPECT_NE(json().find("\"focusRow\": 7}"), std::string::npos);
  config.column_field_paths.pushBack("/x");
  EXPECT_EQ(count(), before_focus);

  // Growing the count past the capacity moves the capacity with it.
  config.row_count.value.set(100u);
  const auto before_growth = count();
  config.row_count.value.set(150u);
  EXPECT_EQ(config.row_capacity.value.get(), 150u);
  // Row count and capacity each count as a change, which makes at least two.
  EXPECT_GE(count(), before_growth + 2);
  // A smaller count leaves the capacity.
  config.row_count.value.set(20u);
  EXPECT_EQ(config.row_capacity.value.get(), 150u);

  const auto before_highlight = count();
  config.highlight_enabled.value.set(true);
  EXPECT_EQ(count(), before_highlight + 1);
}

TEST_F(TableConfigTest, ClearEmptiesTheColumnsAndKeepsTheRows) {
  AnalogIO x(named(&root, "x").set("color", "red"));
  AnalogIO y(named(&root, "y"));
  root.init();
  TableConfig& config = table.config;
  // -1 means no column to draw against, so x gets no channel; y below is drawn over column 0 and
  // listed under its own index 1.
  config.addColumn(x, -1);
  EXPECT_TRUE(config.column_channel_x.value.get().empty());
  EXPECT_TRUE(config.column_channel_y.value.get().empty());
  config.addColumn(y, 0);
  EXPECT_EQ(config.column_channel_y.value.get(), std::vector<int>{1});
  // Pointers into x and y, which the test owns; clear() has only to empty the list.
  config.columnFields = {&x.value, &y.value};
  // Not 0, so the text after clear() shows that the row count was kept.
  config.row_count.value.set(12u);

  config.clear();
  EXPECT_EQ(config.column_count.value.get(), 0u);
  EXPECT_TRUE(config.columnFields.empty());
  EXPECT_TRUE(config.column_field_paths.value.get().empty());
  const std::string text = json();
  EXPECT_EQ(text,
            "{ \"rowCount\": 12, \"columnCount\":0, \"tableName\":\"t\", \"colNames\": [], \"colTypes\": [], "
            "\"colEditables\": [], \"colHiddens\": [], \"colUnits\": [], \"colColors\": [], \"colFormat\": [], "
            "\"colChannelX\": [], \"colChannelY\": [], \"colChannelColors\": [], \"highlightEnabled\": false, "
            "\"highlightRowBegin\": 0, \"highlightRowEnd\": 0, \"focusRow\": 0}");

  // Values other than 0 first, so the zeros below come from resetRows().
  config.focus_row.value.set(3u);
  config.highlight_row_end.value.set(5u);
  config.resetRows();
  EXPECT_EQ(config.row_count.value.get(), 0u);
  EXPECT_EQ(config.focus_row.value.get(), 0u);
  EXPECT_EQ(config.highlight_row_end.value.get(), 0u);
}

}  // namespace
