/*
 * Checks that a table turns its IO children into named format arguments and rebuilds them when a
 * child changes. The table's own event announces a rebuild, the first one coming with init() or on
 * first use, and format() then reads what was built. A text that cannot be formatted yields an
 * empty string and a logged error.
 */
#include "core/StringTemplateTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/IO.h"
#include "core/StringIO.h"
#include "formats/FormatXML.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"

namespace {

using test::named;

class StringTemplateTableTest : public test::ClockedTest {};

TEST_F(StringTemplateTableTest, FillsNamedFieldsWithTheChildrensTexts) {
  StringTemplateTable table(named(nullptr, "table"));
  StringIO host(named(&table, "host").set("value", "a"));
  IO<int> port(named(&table, "port").set("value", "80"));
  Node folder(named(&table, "folder"));  // no IO: no variable
  int rebuilds = 0;
  // Connected before init(), so the first build counts as 1.
  table.get(EVENT_VALUE_CHANGED).connect([&] { ++rebuilds; });
  table.init();
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(table.format("{host}:{port}"), "a:80");
  EXPECT_EQ(table.format("{port:>3}"), " 80");
  // Children arrive as texts: .0 cuts "a" to nothing and <4 pads "80" to four places. For the same
  // reason {port:.2f} is rejected below.
  EXPECT_EQ(table.format("{host:.0}{port:<4}|"), "80  |");
  EXPECT_EQ(table.format("{}:{}"), "a:80");

  port.value.set(81);
  EXPECT_EQ(rebuilds, 2);
  EXPECT_EQ(table.format("{host}:{port}"), "a:81");
  EXPECT_EQ(rebuilds, 2);

  const struct {
    const char* text;
  } rejected[] = {{"{nosuch}"}, {"{port:.2f}"}, {"{folder}"}, {"{host"}};
  for (const auto& r : rejected) {
    test::CapturedOutput output;
    EXPECT_EQ(table.format(r.text), "") << r.text;
    int errors = 0;
    // rfind with position 0 is a prefix test.
    for (const std::string& line : output.messages())
      if (line.rfind("Error: Format error ", 0) == 0) ++errors;
    EXPECT_EQ(errors, 1) << r.text;
  }
}

TEST_F(StringTemplateTableTest, WithoutIOChildrenOnlyPlainTextsPass) {
  StringTemplateTable table(named(nullptr, "table"));
  Node folder(named(&table, "folder"));
  EXPECT_EQ(table.format("plain text"), "plain text");  // before the start: built on first use
  table.init();
  EXPECT_EQ(table.format("plain text"), "plain text");
  test::CapturedOutput output;
  EXPECT_EQ(table.format("{folder}"), "");
  // No IO child means no argument 0 for {} to take.
  EXPECT_EQ(table.format("{}"), "");
}

TEST_F(StringTemplateTableTest, TheConfigurationBuildsOne) {
  FormatXML format(R"(<string_template_table name="names">
  <string_io name="prefix" value="BL1"/>
  <string_io name="signal" value="current"/>
</string_template_table>)");
  std::unique_ptr<Vertex> top(format.flushToVertex(nullptr));
  auto* table = dynamic_cast<StringTemplateTable*>(top.get());
  ASSERT_NE(table, nullptr);
  table->init();
  EXPECT_EQ(table->format("{prefix}:{signal}"), "BL1:current");
}

}  // namespace
