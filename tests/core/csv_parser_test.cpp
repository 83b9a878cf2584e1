/*
 * Feeds small files to CSVParser::readRows and checks the rows, the row numbers and the closing
 * call, which arrive on the parser's own context thread. That thread starts with top.init(), and
 * reads asked for earlier wait for it. A Read collects the calls of one read under its mutex and
 * wakes the test thread when the read is done. Reads run one after another, so waiting for the
 * last one is enough to inspect those before it.
 */
#include "core/CSVParser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Application.h"
#include "core/NodeFactory.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

using namespace std::chrono_literals;

// What one read delivered, filled on the context thread.
struct Read {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint32_t> numbers;
  std::vector<std::vector<std::string>> rows;
  // One entry for each row call and one for the done call.
  std::vector<std::thread::id> threads;
  int done = 0;

  // The returned function keeps a pointer to this Read, which must therefore outlive the reading.
  CSVParser::RowFunction rowFunction() {
    return [this](const std::uint32_t& row, const std::vector<StringView>& fields) {
      std::lock_guard<std::mutex> lock(mutex);
      numbers.push_back(row);
      std::vector<std::string> texts;
      // Copied into strings, since the views do not own their text and rows is examined after the
      // call has returned.
      for (StringView field : fields) texts.push_back(field.str());
      rows.push_back(texts);
      threads.push_back(std::this_thread::get_id());
    };
  }
  CSVParser::DoneFunction doneFunction() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex);
      // A count rather than a flag, so that a repeated done call would be noticed.
      ++done;
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }
  bool waitDone() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 5s, [this] { return done > 0; });
  }
};

class CSVParserTest : public ::testing::Test {
 protected:
  void SetUp() override { xtime::now(xtime::cached_ns); }
  // An exception thrown in a callback can make the context ask for a reset, so the command queue
  // is emptied for the next test.
  void TearDown() override {
    top.stop();
    std::string command;
    while (Application::takeCommand(command)) {
    }
  }

  test::DeviceRoot root;
  // Declared before the parser, which takes its address, and so destroyed after it.
  Node top{VTree().set("name", "top")};
  CSVParser parser{VTree(&top).set("name", "parser")};
};

TEST_F(CSVParserTest, LinesAreSplitAtEveryComma) {
  // Each comma ends a field, and what follows the last comma counts only if it is not empty. So
  // ",," gives two empty fields, "a," gives one field and an empty line none, while "a,,b" keeps
  // its empty middle field.
  struct Case {
    std::string line;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a"}},
      {"", {}},
      {",", {""}},
      {",,", {"", ""}},
      {"one", {"one"}},
      {" a , b ", {" a ", " b "}},
      {"\"x,y\",z", {"\"x", "y\"", "z"}},  // no quoting
      {"t,1.5\r", {"t", "1.5\r"}},
  };
  std::string text;
  for (const Case& c : cases) text += c.line + "\n";
  std::string path = root.write("/root/data.csv", text);

  top.init();
  Read read;
  parser.readRows(path, read.rowFunction(), read.doneFunction());
  ASSERT_TRUE(read.waitDone());

  std::lock_guard<std::mutex> lock(read.mutex);
  ASSERT_EQ(read.rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Rows count from 0, and the empty line takes a number too: it is row 3, with no fields.
    EXPECT_EQ(read.numbers[i], i);
    EXPECT_EQ(read.rows[i], cases[i].fields) << "line '" << cases[i].line << "'";
  }
  EXPECT_EQ(read.done, 1);
  // Every call ran on the context's thread.
  for (std::thread::id id : read.threads) EXPECT_NE(id, std::this_thread::get_id());
  // All ids equal the first: ten rows and the done call make eleven entries from one thread.
  EXPECT_EQ(std::count(read.threads.begin(), read.threads.end(), read.threads.front()), long(read.threads.size()));
  EXPECT_EQ(parser.context.getThreadName(), "parser/context");
}

TEST_F(CSVParserTest, MissingFileGivesOnlyTheDoneCall) {
  top.init();
  Read missing, after;
  parser.readRows(root.path("/root/none.csv"), missing.rowFunction(), missing.doneFunction());
  // A later read on the same thread finishes after the first one.
  parser.readRows(root.write("/root/one.csv", "x\n"), after.rowFunction(), after.doneFunction());
  ASSERT_TRUE(after.waitDone());
  std::lock_guard<std::mutex> lock(missing.mutex);
  EXPECT_TRUE(missing.rows.empty());
  EXPECT_EQ(missing.done, 1);
}

TEST_F(CSVParserTest, ReadsAskedBeforeTheStartRunInOrderOnceItRuns) {
  std::string first = root.write("/root/first.csv", "1\n2\n");
  std::string second = root.write("/root/second.csv", "3");  // no final line feed
  // Needs no lock: both callbacks run on the context's thread, and the test reads it only after b
  // is done.
  auto order = std::make_shared<std::vector<std::string>>();
  Read a, b;
  parser.readRows(first, a.rowFunction(), [&a, order] {
    order->push_back("first");
    a.doneFunction()();
  });
  parser.readRows(second, b.rowFunction(), [&b, order] {
    // Recorded before the done call, which is what releases the waiting test.
    order->push_back("second");
    b.doneFunction()();
  });
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    EXPECT_EQ(a.done, 0);  // waits for the context's thread
  }
  top.init();
  ASSERT_TRUE(b.waitDone());
  EXPECT_EQ(*order, (std::vector<std::string>{"first", "second"}));
  std::lock_guard<std::mutex> lock(b.mutex);
  // The last line counts as a row even without a line feed.
  EXPECT_EQ(b.rows, (std::vector<std::vector<std::string>>{{"3"}}));
  EXPECT_EQ(a.rows.size(), 2u);
}

TEST_F(CSVParserTest, CallbackExceptionsReachTheContextLoop) {
  std::string path = root.write("/root/data.csv", "a\nb\n");
  top.init();
  test::CapturedOutput output;
  Read empty_row, throwing, after;
  // Calling an empty std::function throws std::bad_function_call, so this read breaks off at its
  // first row and never reaches its done call.
  parser.readRows(path, nullptr, empty_row.doneFunction());
  int calls = 0;
  parser.readRows(
      path,
      [&calls](const std::uint32_t&, const std::vector<StringView>&) {
        ++calls;
        throw std::runtime_error("row refused");
      },
      throwing.doneFunction());
  // Shows that the loop survived both exceptions, and its end means the two failed reads are over.
  parser.readRows(path, after.rowFunction(), after.doneFunction());
  ASSERT_TRUE(after.waitDone());
  EXPECT_EQ(empty_row.done, 0);
  EXPECT_EQ(throwing.done, 0);
  EXPECT_EQ(calls, 1);  // the read ends at the first exception
  EXPECT_EQ(after.rows.size(), 2u);
  EXPECT_TRUE(output.contains("bad_function_call"));
  EXPECT_TRUE(output.contains("row refused"));
}

TEST(CSVParser, HiddenUnlessConfiguredAndMadeByTheFactory) {
  Node top(VTree().set("name", "top"));
  CSVParser hidden(VTree(&top).set("name", "hidden"));
  CSVParser shown(VTree(&top).set("name", "shown").set("hidden", "false"));
  // The test owns the made node; declared after top, it is destroyed before its parent.
  std::unique_ptr<Node> made(NodeFactory::create("csv_parser", VTree(&top).set("name", "made")));
  top.init();
  EXPECT_TRUE(hidden.hidden.get());
  // The configured value wins over the parser's default of hidden.
  EXPECT_FALSE(shown.hidden.get());
  ASSERT_NE(dynamic_cast<CSVParser*>(made.get()), nullptr);
  EXPECT_STREQ(hidden.context.getName(), "context");
  EXPECT_EQ(hidden.context.label.get(), "Context");
  EXPECT_EQ(hidden.context.detail.get(), "The context thread used to parse input CSV files.");
  top.stop();
}

}  // namespace
