// The log IO: its cache of the newest lines, its page's log panel, its window
// in the workspaces, its capture, and the log sink writing into it from many
// threads at once.

#include "core/LogIO.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "formats/HTML.h"
#include "std/logging.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "web/WorkspaceManager.h"

namespace {

using test::attr;

// The texts of the spans of an "x-log" element, in order.
std::vector<std::string> spans(const HTML& log) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < log.childCount(); ++i) {
    EXPECT_EQ(log.child(i).tag(), "span");
    EXPECT_EQ(attr(log.child(i), "class"), "bp5-skeleton");
    out.push_back(log.child(i).text());
  }
  return out;
}

const HTML* find_tag(const HTML& element, const std::string& tag) {
  if (element.tag() == tag) return &element;
  for (std::size_t i = 0; i < element.childCount(); ++i)
    if (const HTML* found = find_tag(element.child(i), tag)) return found;
  return nullptr;
}

// A root with the workspace manager, as the system's root has.
class WindowRoot : public test::TestRoot {
 public:
  WorkspaceManager* workspaceManager() override { return &workspace; }
  WorkspaceManager workspace{VTree(this).set("name", "workspace").set("hidden", "true")};
};

class LogIOTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root_.init();
  }
  void TearDown() override {
    logging::set_record_target({});
    ClockedTest::TearDown();
  }

  HTML& logOf(HTML& page) { return log_.renderLog(page); }

  test::DeviceRoot device_;
  WindowRoot root_;
  LogIO log_{VTree(&root_).set("name", "log").set("label", "System Log")};
};

TEST_F(LogIOTest, KeepsTheNewest2000LinesNewestFirst) {
  EXPECT_EQ(log_.icon.get(), "citation");
  EXPECT_EQ(log_.cache.size.value.get(), 2000u);
  HTML empty;
  HTML& none = logOf(empty);
  EXPECT_EQ(none.tag(), "x-log");
  EXPECT_EQ(attr(none, "class"), "bp5-monospace-text column");
  EXPECT_EQ(none.childCount(), 0u);

  for (int i = 0; i <= 2000; ++i) log_.record("line " + std::to_string(i));
  EXPECT_EQ(log_.cache.count(), 2000u);
  HTML page;
  const std::vector<std::string> lines = spans(logOf(page));
  ASSERT_EQ(lines.size(), 2000u);
  EXPECT_EQ(lines.front(), "line 2000");
  EXPECT_EQ(lines.back(), "line 1");  // "line 0" went

  // The same text twice is two lines.
  log_.record("again");
  log_.record("again");
  HTML twice;
  const std::vector<std::string> after = spans(logOf(twice));
  EXPECT_EQ(after[0], "again");
  EXPECT_EQ(after[1], "again");
  EXPECT_EQ(after[2], "line 2000");
}

TEST_F(LogIOTest, LinesBeforeTheStartAreNotKeptAndALoweredSizeShrinksNothing) {
  LogIO early(VTree(&root_).set("name", "early").set("cache/size/value", "3"));
  early.record("before the start");
  EXPECT_EQ(early.cache.count(), 0u);
  early.init();
  EXPECT_EQ(early.cache.size.value.get(), 3u);  // the configuration wins
  for (const char* line : {"a", "b", "c", "d"}) early.record(line);
  EXPECT_EQ(early.cache.count(), 3u);

  early.cache.size.value.set(1u);
  early.record("e");
  HTML page;
  EXPECT_EQ(spans(early.renderLog(page)), (std::vector<std::string>{"e", "d", "c"}));
  early.cache.size.value.set(5u);
  early.record("f");
  early.record("g");
  EXPECT_EQ(early.cache.count(), 5u);
}

TEST_F(LogIOTest, ThePageShowsTheLogPanel) {
  log_.record("Beam on");
  HTML page;
  log_.renderHTML(page);
  const HTML* log = find_tag(page, "x-log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(attr(*log, "class"), "bp5-monospace-text column grow-1");
  EXPECT_EQ(attr(*log, "path"), log_.getPath());  // the field attributes
  ASSERT_EQ(log->childCount(), 1u);
  EXPECT_EQ(log->child(0).text(), "Beam on");
  // Its panel in the page's tabs.
  HTML tabs("x-tabs");
  log_.renderLinksHTML(tabs);
  ASSERT_GE(tabs.childCount(), 1u);
  const HTML& panel = tabs.child(0);
  EXPECT_EQ(attr(panel, "path"), log_.getPath() + "/log");
  EXPECT_EQ(attr(panel, "icon"), "console");
  EXPECT_EQ(attr(panel, "label"), "Log");
  EXPECT_EQ(panel.child(0).tag(), "x-log");
}

TEST_F(LogIOTest, TheLogSinkWritesEveryLineIncludingRepeats) {
  logging::set_record_target([this](const std::string& record) { log_.record(record); });
  int changes = 0;
  log_.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  LOG("Door open");
  LOG("Door open");
  logging::set_record_target({});
  LOG("not recorded");
  EXPECT_EQ(changes, 2);
  HTML page;
  const std::vector<std::string> lines = spans(logOf(page));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Door open"), std::string::npos);
  EXPECT_NE(lines[0].find("log_io_test.cpp:"), std::string::npos);
}

TEST_F(LogIOTest, LinesReachTheCaptureFileWhenSwitchedOn) {
  device_.write("/root/reports/session/.keep", "");
  log_.record("not captured");
  log_.capture.capture_enabled.value.set(true);
  log_.record("captured");
  log_.capture.flush();
  const std::string file = device_.read("/root/reports/session/log.csv");
  EXPECT_NE(file.find("\"captured\""), std::string::npos);
  EXPECT_EQ(file.find("not captured"), std::string::npos);
  EXPECT_TRUE(log_.capture.hidden.get());
  EXPECT_EQ(log_.capture.getLabel(), "Capture");
}

TEST_F(LogIOTest, TheWindowShowsTheLogInTheWorkspace) {
  const WorkWindow& window = log_.window;
  EXPECT_EQ(window.getLabel(), "System Log");
  EXPECT_EQ(window.icon.get(), "citation");
  EXPECT_TRUE(window.hidden.get());
  const std::vector<WorkWindow*> windows = root_.workspace.windows();
  // Beside the admin node's own windows.
  EXPECT_EQ(std::count(windows.begin(), windows.end(), &log_.window), 1);

  HTML body;
  HTML& column = window.renderWindowHTML(body);
  ASSERT_EQ(body.childCount(), 1u);
  const HTML& outer = body.child(0);
  EXPECT_EQ(attr(outer, "class"), "column gaps full-width");
  EXPECT_EQ(attr(outer, "style"), "height: 100%;");
  EXPECT_EQ(attr(column, "class"), "column gaps padding-05");
  EXPECT_EQ(&outer.child(0), &column);
  const HTML& scroll = column.child(column.childCount() - 1);
  EXPECT_EQ(attr(scroll, "class"), "column scroll");
  EXPECT_EQ(attr(scroll.child(0), "class"), "column gaps grow-1");

  // The window's page is its body alone; in a layout it is a details element.
  HTML page;
  window.renderHTML(page);
  EXPECT_EQ(find_tag(page, "x-tabs"), nullptr);
  HTML layout;
  window.addToLayout(layout);
  window.addToLayout(layout);
  ASSERT_EQ(layout.childCount(), 2u);
  EXPECT_EQ(layout.child(1).tag(), "details");

  // A configured label and icon stay.
  const std::size_t before = root_.workspace.windows().size();
  LogIO other(VTree(&root_).set("name", "other").set("window/label", "Own").set("window/icon", "box"));
  other.init();
  EXPECT_EQ(other.window.getLabel(), "Own");
  EXPECT_EQ(other.window.icon.get(), "box");
  EXPECT_EQ(root_.workspace.windows().size(), before + 1);
  other.stop();
  EXPECT_EQ(root_.workspace.windows().size(), before);
}

// Eight threads log at once through the sink while a page thread renders the
// log: every line arrives once and the cache stays within its size. Built
// with ThreadSanitizer, this shows any race on the value or the cache.
TEST_F(LogIOTest, ManyThreadsLogWhilePagesRender) {
  log_.cache.size.value.set(500u);
  logging::set_record_target([this](const std::string& record) { log_.record(record); });
  std::atomic<int> lines{0};
  log_.get(EVENT_VALUE_CHANGED).connect([&] { lines.fetch_add(1); });

  test::CapturedOutput terminal;  // keeps the lines off the test's output
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  std::atomic<int> written{0};
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        LOG("writer ", t, " line ", i);
        written.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  std::thread reader([&] {
    while (!stop.load()) {
      HTML page;
      log_.renderLinksHTML(page);
      EXPECT_LE(log_.cache.count(), 500u);
      (void)log_.value.get();
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop.store(true);
  for (std::thread& writer : writers) writer.join();
  reader.join();
  logging::set_record_target({});
  terminal.text();

  EXPECT_EQ(lines.load(), written.load());
  EXPECT_EQ(log_.cache.count(), 500u);
}

// Each cache entry is the line of its own record call, though other threads
// replace the log's value meanwhile: no line lost, none doubled.
TEST_F(LogIOTest, EveryLineFromManyThreadsIsCachedOnce) {
  constexpr int kThreads = 8, kLines = 2000;
  log_.cache.size.value.set(static_cast<unsigned>(kThreads * kLines));
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) log_.record("writer " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (std::thread& writer : writers) writer.join();

  std::set<std::string> distinct;
  log_.cache.forEach([&](const IOCache<LogIO>::Entry& entry) { distinct.insert(entry.text); });
  EXPECT_EQ(log_.cache.count(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
