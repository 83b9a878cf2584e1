// The vector IO table's CSV file: one line per row, every column's element as
// quoted text, written whole through a temporary file; read back column by
// column, with damaged rows left out and counted.

#include "core/VectorIOTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/VectorIO.h"
#include "std/filesystem.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"

namespace {

using test::named;

// Three text columns, a flag and a number, like a list of notes.
class NotesTable : public VectorIOTable {
 public:
  // The caller's tree is merged over the column list, so its parent and name win and a
  // `columns/value` of its own would replace this one. The order of the names in that list is the
  // order of the fields in a CSV line.
  explicit NotesTable(const VTree& tree)
      : VectorIOTable(VTree().set("columns/value", "stamp,text,kind,done,score").merge(tree)),
        stamp(named(this, "stamp")),
        text(named(this, "text")),
        kind(named(this, "kind")),
        done(named(this, "done")),
        score(named(this, "score")) {}
  StringVectorIO stamp;
  StringVectorIO text;
  StringVectorIO kind;
  DigitalVectorIO done;
  AnalogVectorIO score;
};

class VectorIOTableCSVTest : public test::ClockedTest {
 protected:
  test::DeviceRoot device;
  // Declared before the two tables because they take its address as parent; members are destroyed
  // in reverse order, so the tables go first.
  Node root{named(nullptr, "root")};
  NotesTable table{named(&root, "notes")};
  NotesTable copy{named(&root, "copy")};
};

TEST_F(VectorIOTableCSVTest, RowsRoundTripWithCommasQuotesAndLineBreaks) {
  root.init();
  table.stamp.value.set({"t1", "t2"});
  // The second text holds each character that needs care: a comma, quotes and a line break. In the
  // file the quotes are doubled and the break stays raw, so one row spans two lines.
  table.text.value.set({"plain", "two, \"2\"\nlines"});
  table.kind.value.set({"info", "fault"});
  table.done.value.set({true, false});
  table.score.value.set({1.5, -2.0});
  ASSERT_TRUE(table.writeCSV("/root/config/notes.csv"));
  EXPECT_EQ(device.read("/root/config/notes.csv"),
            "\"t1\",\"plain\",\"info\",\"true\",\"1.5\"\n\"t2\",\"two, \"\"2\"\"\nlines\",\"fault\",\"false\",\"-2\"\n");

  // Starts at a value the read can't give here, so the 0 below proves that `readCSV` wrote the
  // count.
  std::size_t dropped = 99;
  ASSERT_TRUE(copy.readCSV("/root/config/notes.csv", &dropped));
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(copy.text.value.get(), table.text.value.get());
  EXPECT_EQ(copy.done.value.get(), table.done.value.get());
  EXPECT_EQ(copy.score.value.get(), table.score.value.get());
  EXPECT_EQ(copy.rows.value.get(), 2u);
}

TEST_F(VectorIOTableCSVTest, AMissingOrRefusedFileChangesNothing) {
  root.init();
  copy.text.value.set({"kept"});
  // The count argument may be left out. A false return must leave the earlier lists as they were.
  EXPECT_FALSE(copy.readCSV("/root/config/missing.csv"));
  EXPECT_EQ(copy.text.value.get(), std::vector<std::string>{"kept"});
  // Taken before the loop and compared after it, so a refused path that still created or removed
  // something outside would show.
  const std::string before = device.listOutside();
  for (const std::string& escape : device.escapes("notes.csv")) {
    EXPECT_FALSE(table.writeCSV(escape)) << escape;
    EXPECT_FALSE(copy.readCSV(escape)) << escape;
  }
  EXPECT_EQ(device.listOutside(), before);
  EXPECT_EQ(copy.text.value.get(), std::vector<std::string>{"kept"});
}

TEST_F(VectorIOTableCSVTest, DamagedRowsAreLeftOutAndCounted) {
  root.init();
  const std::string good = "\"t1\",\"one\",\"info\",\"true\",\"1\"\n";
  const std::string other = "\"t2\",\"two, \"\"2\"\"\nlines\",\"fault\",\"false\",\"2\"\n";
  // `text` is the whole file, `kept` the expected `text` column and `dropped` the expected count.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> kept;
    std::size_t dropped;
  };
  // Damage costs only its own row: in "quote never closed" the first line is dropped and the good
  // row after it is still read. A final row without its line end is kept if all five fields are
  // complete.
  const std::vector<Case> cases = {
      {"empty", "", {}, 0},
      {"whole", good + other, {"one", "two, \"2\"\nlines"}, 0},
      {"empty lines", "\n" + good + "\r\n\n" + other, {"one", "two, \"2\"\nlines"}, 0},
      {"last line end missing", good + other.substr(0, other.size() - 1), {"one", "two, \"2\"\nlines"}, 0},
      {"plain fields", "t1,one,info,1,1\n", {"one"}, 0},
      {"cut in a quoted field", good + "\"t2\",\"tw", {"one"}, 1},
      {"cut after a comma", good + "\"t2\",\"two\",\"info\",\"true\",", {"one"}, 1},
      {"cut in the flag", good + "\"t2\",\"two\",\"info\",\"fal", {"one"}, 1},
      {"too few fields", "\"a\",\"b\"\n" + good, {"one"}, 1},
      {"too many fields", good + "\"a\",\"b\",\"c\",\"true\",\"1\",\"e\"\n" + other, {"one", "two, \"2\"\nlines"}, 1},
      {"text after a quote", "\"a\"x,\"b\",\"c\",\"true\",\"1\"\n" + good, {"one"}, 1},
      {"unknown flag", "\"a\",\"b\",\"c\",\"maybe\",\"1\"\n" + good, {"one"}, 1},
      {"zeroed sector", good + std::string(8, '\0') + "\n" + other, {"one", "two, \"2\"\nlines"}, 1},
      {"quote never closed", "\"unclosed,\"b\",\"c\",\"d\",\"1\"\n" + good, {"one"}, 1},
  };
  // One table serves all the cases, so a read must replace the lists: "cut in a quoted field"
  // expects one row right after a case that left two.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device.write("/root/config/notes.csv", c.text);
    std::size_t dropped = 99;
    // A damaged or even empty file still counts as read; the losses show only in `dropped`.
    ASSERT_TRUE(copy.readCSV("/root/config/notes.csv", &dropped));
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(copy.text.value.get(), c.kept);
    // A dropped row must add to no column, or the elements at one index would no longer belong to
    // the same row.
    EXPECT_EQ(copy.stamp.value.get().size(), c.kept.size());
    EXPECT_EQ(copy.done.value.get().size(), c.kept.size());
    EXPECT_EQ(copy.score.value.get().size(), c.kept.size());
    EXPECT_EQ(copy.rows.value.get(), c.kept.size());
  }
}

}  // namespace
