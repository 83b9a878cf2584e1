// The acquisition window: collecting a burst of channel samples into a
// shared table, its start trigger, progress reports, buttons and pages.

#include "core/table/TableWindowAcquisition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <thread>

#include "formats/HTML.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::attr;
using test::named;

// Fixture with two float channels and one window. SetUp does not initialise the tree, so each test
// chooses between root.init(), which leaves the start trigger enabled, and initWithoutTrigger().
class TableWindowAcquisitionTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    // Channels and listeners go in before root.init(): initialisation already lays out the columns
    // and allocates the table once, and the tests count that first allocation and expect both
    // channels as trigger sources.
    window.addChannel(a);
    window.addChannel(b);
    window.get(TableWindowAcquisition::kAcquisitionStarted).connect([this] { ++started; });
    window.get(TableWindowAcquisition::kAcquisitionFinished).connect([this] { ++finished; });
    window.get(TableSharedPRU::kAllocated).connect([this] { ++allocations; });
    window.rowsChanged.connect([this](RowRange range) { reported.push_back(range); });
  }

  // With the trigger enabled, collect() only arms the window; disabling it makes collect() start
  // the acquisition in the same call.
  void initWithoutTrigger() {
    root.init();
    window.start_trigger.enabled.value.set(false);
  }

  // A cell is a raw 32-bit word, so the bits are reinterpreted, not converted: a stored 1.0f is
  // the word 0x3F800000, which a numeric conversion would turn into 1065353216.
  float cellValue(std::uint32_t row, std::uint32_t column) const {
    return std::bit_cast<float>(window.cell(row, column));
  }

  // Members are built in this order and destroyed in reverse, so the device root, board, tree root
  // and channels exist before the window and outlive it.
  test::DeviceRoot device;
  test::SimulatedBoard board;
  test::TestRoot root;
  IO<float> a{named(&root, "a").set("units", "V").set("color", "red")};
  IO<float> b{named(&root, "b").set("units", "A")};
  // The capacity is raised to 2000 because the default of 100 rows would also bound buffer_size,
  // and several tests need the full 1000 samples.
  TableWindowAcquisition window{named(&root, "data_acquisition").set("config/row_capacity/value", "2000")};
  int started = 0;
  int finished = 0;
  int allocations = 0;
  std::vector<RowRange> reported;
};

TEST_F(TableWindowAcquisitionTest, DefaultsAndBufferSizeRule) {
  TableWindowAcquisition plain{VTree()};
  plain.init();
  EXPECT_EQ(plain.name.get(), "data_acquisition");
  EXPECT_EQ(plain.label.get(), "Data Acquisition");
  EXPECT_EQ(plain.icon.get(), "series-add");

  root.init();
  EXPECT_EQ(window.buffer_size.value.get(), 1000u);
  EXPECT_EQ(window.buffer_size.store.get(), "config");
  EXPECT_EQ(window.buffer_size.permissions.get(), "prescription");
  EXPECT_EQ(window.sample_period.units.get(), "s");
  EXPECT_TRUE(window.armed.readonly.get());
  EXPECT_TRUE(window.active.readonly.get());
  // Pairs of written and read-back size: a write is clamped to 1 .. row_capacity, so 0 becomes 1
  // and 2001 becomes 2000, while both limits themselves pass unchanged.
  const std::vector<std::pair<unsigned int, unsigned int>> cases{{0, 1}, {2001, 2000}, {250, 250}, {2000, 2000}, {1, 1}};
  for (const auto& [written, read] : cases) {
    window.buffer_size.value.set(written);
    EXPECT_EQ(window.buffer_size.value.get(), read) << written;
  }
}

TEST_F(TableWindowAcquisitionTest, ConfiguredSizeAboveTheCapacityIsBoundedAtStart) {
  // The bound must also hold for a value that comes from the configuration, not only for later
  // writes: 5000 against 100 rows reads 100 after init().
  TableWindowAcquisition bounded{named("w").set("buffer_size/value", "5000")};
  bounded.init();
  EXPECT_EQ(bounded.buffer_size.value.get(), 100u);  // the default capacity
}

TEST_F(TableWindowAcquisitionTest, CollectWithoutTriggerStartsAtOnce) {
  initWithoutTrigger();
  window.cancel();  // idle: nothing fires
  EXPECT_EQ(finished, 0);

  window.collect();
  EXPECT_TRUE(window.armed.value.get());
  EXPECT_TRUE(window.active.value.get());
  EXPECT_EQ(started, 1);

  // Each poll stores one row and raises sample_count at once, but the row count that readers see
  // moves only with a report.
  window.poll();
  window.poll();
  window.collect();  // while armed: nothing, the count stays
  EXPECT_EQ(started, 1);
  EXPECT_EQ(window.sample_count.value.get(), 2u);
  EXPECT_EQ(window.rowCount(), 0u);  // not yet reported

  // Cancel first reports what is still unreported: rows 0 and 1 go out as the range {0, 1} and the
  // row count rises from 0 to 2.
  window.cancel();
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(window.armed.value.get());
  EXPECT_FALSE(window.active.value.get());
  EXPECT_EQ(window.rowCount(), 2u);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back().first, 0u);
  EXPECT_EQ(reported.back().last, 1u);
  window.poll();  // idle: no row
  EXPECT_EQ(window.sample_count.value.get(), 2u);

  // The next collect starts from row 0 again.
  window.collect();
  EXPECT_EQ(window.sample_count.value.get(), 0u);
  EXPECT_EQ(window.rowCount(), 0u);
  EXPECT_EQ(started, 2);
}

TEST_F(TableWindowAcquisitionTest, TriggerStartsTheAcquisitionAtAPoll) {
  root.init();
  ASSERT_EQ(window.start_trigger.source.options().size(), 2u);
  EXPECT_EQ(window.start_trigger.source.value.get(), "a");
  // The source defaults to the first channel; a starts at 0.0, below the threshold of 0.5, so
  // arming alone must not start anything.
  window.start_trigger.threshold.value.set(0.5f);
  a.value.set(0.0f);

  window.collect();
  EXPECT_TRUE(window.armed.value.get());
  EXPECT_FALSE(window.active.value.get());
  EXPECT_TRUE(window.start_trigger.isArmed());
  EXPECT_EQ(window.collect_button.color.get(), "gold");
  EXPECT_TRUE(window.collect_button.spinning.value.get());
  EXPECT_EQ(started, 0);

  // While waiting, a poll only checks the trigger; it stores no row.
  window.poll();
  EXPECT_FALSE(window.active.value.get());
  EXPECT_EQ(window.sample_count.value.get(), 0u);

  tick();
  a.value.set(1.0f);
  // The poll that sees the trigger fire also records its own sample, so row 0 already holds the
  // 1.0 that started it. Column 0 is time, which puts channel a in column 1.
  window.poll();
  EXPECT_TRUE(window.active.value.get());
  EXPECT_EQ(started, 1);
  EXPECT_EQ(window.sample_count.value.get(), 1u);
  EXPECT_FLOAT_EQ(cellValue(0, 1), 1.0f);

  // Cancelling while only armed also ends the acquisition.
  window.cancel();
  window.collect();
  EXPECT_TRUE(window.start_trigger.isArmed());
  window.cancel();
  EXPECT_FALSE(window.start_trigger.isArmed());
  // Two finishes: one for the cancelled running acquisition, one for the cancel that came while
  // the trigger was still waiting.
  EXPECT_EQ(finished, 2);
  EXPECT_FALSE(window.armed.value.get());
}

TEST_F(TableWindowAcquisitionTest, ButtonStatesFollowArmedAndActive) {
  root.init();
  // One full set of button properties per window state; the state text passed to check() tells
  // which step failed.
  struct Expected {
    bool collect_readonly, spinning;
    const char* collect_color;
    bool cancel_readonly;
    const char* cancel_color;
    bool clear_readonly;
  };
  auto check = [&](const Expected& e, const char* state) {
    EXPECT_EQ(window.collect_button.readonly.get(), e.collect_readonly) << state;
    EXPECT_EQ(window.collect_button.spinning.value.get(), e.spinning) << state;
    EXPECT_EQ(window.collect_button.color.get(), e.collect_color) << state;
    EXPECT_EQ(window.cancel_button.readonly.get(), e.cancel_readonly) << state;
    EXPECT_EQ(window.cancel_button.color.get(), e.cancel_color) << state;
    EXPECT_EQ(window.clear_button.readonly.get(), e.clear_readonly) << state;
  };
  const Expected idle{false, false, "blue", true, "gray", false};
  check(idle, "at initialisation");
  window.collect();  // the trigger is enabled: waiting
  check({true, true, "gold", false, "red", true}, "waiting");
  // Changing the trigger here affects the next collect(), which then goes straight to green,
  // "collecting", without passing through gold, "waiting".
  window.start_trigger.enabled.value.set(false);
  window.cancel();
  check(idle, "cancelled");
  window.collect();
  check({true, true, "green", false, "red", true}, "collecting");
  // The buttons drive the window as the calls do.
  window.cancel_button.value.set(true);
  check(idle, "cancel pressed");
  window.collect_button.value.set(true);
  EXPECT_TRUE(window.active.value.get());
}

TEST_F(TableWindowAcquisitionTest, ColumnsFollowTheVisibleChannels) {
  initWithoutTrigger();
  EXPECT_EQ(window.columnCount(), 3u);
  EXPECT_EQ(allocations, 1);
  const TableConfig& config = window.config;
  EXPECT_EQ(config.column_names.value.get(), (std::vector<std::string>{"time", "a", "b"}));
  EXPECT_EQ(config.column_units.value.get(), (std::vector<std::string>{"s", "V", "A"}));
  EXPECT_EQ(config.column_format.value.get()[0], ".6~f");
  EXPECT_EQ(config.column_colors.value.get()[0], "white");
  EXPECT_EQ(config.column_colors.value.get()[1], "red");
  // Type 3 is Float32, for the time column as well as for the channels.
  EXPECT_EQ(config.column_types.value.get(), (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(config.column_hiddens.value.get(), (std::vector<bool>{false, false, false}));
  // The x and y lists pair up by position, one plot series per channel: column 1 against column 0,
  // then column 2 against column 0.
  EXPECT_EQ(config.column_channel_x.value.get(), (std::vector<int>{0, 0}));
  EXPECT_EQ(config.column_channel_y.value.get(), (std::vector<int>{1, 2}));
  // The block is sized by row capacity, not by buffer_size: 2000 rows of 3 cells of 4 bytes are
  // 24000 bytes.
  const unsigned int three_columns = window.allocated_memory.value.get();
  EXPECT_EQ(three_columns, 2000u * 3 * 4);

  // Same layout: the block is kept.
  window.collect();
  window.cancel();
  EXPECT_EQ(allocations, 1);

  // A hidden channel gets no column, and its neighbour moves left.
  a.hidden.set(true);
  // Hiding a channel must not move columns under rows already collected, so the layout changes
  // only when collect() starts over.
  EXPECT_EQ(window.columnCount(), 3u);  // only at the next collect
  window.collect();
  EXPECT_EQ(window.columnCount(), 2u);
  // The signal marks an allocation pass, not a need for more memory: two columns take 16000 bytes,
  // less than the 24000 already held.
  EXPECT_EQ(allocations, 2);
  EXPECT_EQ(config.column_names.value.get(), (std::vector<std::string>{"time", "b"}));
  ASSERT_EQ(window.visibleChannels().size(), 1u);
  b.value.set(7.5f);
  window.poll();
  EXPECT_FLOAT_EQ(cellValue(0, 1), 7.5f);
  window.cancel();

  // A channel added later takes a column from the next collect on.
  IO<float> c{named(&root, "c")};
  // The root was initialised before c existed, so c has to be initialised by hand.
  c.init();
  window.addChannel(c);
  a.hidden.set(false);
  window.collect();
  EXPECT_EQ(window.columnCount(), 4u);
  EXPECT_EQ(allocations, 3);
  EXPECT_EQ(window.allocated_memory.value.get(), 2000u * 4 * 4);
  window.cancel();
}

TEST_F(TableWindowAcquisitionTest, PollingThreadFillsTheBufferInBatchedReports) {
  initWithoutTrigger();
  window.sample_period.value.set(0.001f);
  window.buffer_size.value.set(1000u);
  // Filled on the polling thread and read only after the join, so it needs no lock.
  std::vector<std::chrono::steady_clock::time_point> report_times;
  window.rowsChanged.connect([&](RowRange) { report_times.push_back(std::chrono::steady_clock::now()); });

  window.collect();
  // The period is latched at collect.
  window.sample_period.value.set(0.5f);
  std::thread owner([&] {
    // The window disarms itself when the buffer is full, which ends the loop after 1000 polls; the
    // limit of 5000 keeps a window that never fills from hanging the test.
    for (int i = 0; i < 5000 && window.armed.value.get(); ++i) {
      a.value.set(static_cast<float>(i));
      window.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  owner.join();

  EXPECT_FALSE(window.armed.value.get());
  EXPECT_FALSE(window.active.value.get());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(window.sample_count.value.get(), 1000u);
  EXPECT_EQ(window.rowCount(), 1000u);
  // Contiguous ranges from row 0 to row 999, at least 0.5 s apart but the
  // last; a thousand polls of 1 ms take at least a second, so there is more
  // than one.
  ASSERT_GE(reported.size(), 2u);
  EXPECT_EQ(reported.front().first, 0u);
  EXPECT_EQ(reported.back().last, 999u);
  for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_EQ(reported[i].first, reported[i - 1].last + 1);
  for (std::size_t i = 1; i + 1 < report_times.size(); ++i)
    EXPECT_GE(report_times[i] - report_times[i - 1], std::chrono::milliseconds(500));
  // Time is computed from the row number and the latched period, not from the clock: row 500 reads
  // 0.5 however long the sleeps took. With the later period of 0.5 s it would read 250.
  for (std::uint32_t n : {0u, 1u, 500u, 999u}) EXPECT_EQ(cellValue(n, 0), static_cast<float>(n) * 0.001f) << n;
  EXPECT_EQ(cellValue(999, 1), 999.0f);
}

// Collect and cancel on one thread while another polls: the state changes as
// one, every started acquisition finishes exactly once, and no poll writes
// into a block being laid out (which would log an error).
TEST_F(TableWindowAcquisitionTest, CollectAndCancelRaceNoPoll) {
  initWithoutTrigger();
  // A buffer this small lets polls fill it between collects, so acquisitions end on the polling
  // thread as well as through cancel().
  window.buffer_size.value.set(20u);
  test::CapturedOutput out;
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    while (!stop.load()) window.poll();
  });
  for (int i = 0; i < 300; ++i) {
    a.hidden.set(i % 3 == 0);  // changes the layout at some collects
    window.collect();
    // After an odd round the acquisition is left running: either polls complete it, or the next
    // collect() finds the window armed and does nothing.
    if (i % 2 == 0) window.cancel();
  }
  stop.store(true);
  owner.join();
  // The last round, 299, is odd and may leave an acquisition open; without this cancel, started
  // could exceed finished by one. If the window is already idle, the call fires nothing.
  window.cancel();
  const std::vector<std::string> messages = out.messages();
  EXPECT_EQ(started, finished);
  // Rules out the empty case in which both counters are equal because nothing ever started.
  EXPECT_GT(started, 0);
  EXPECT_FALSE(window.armed.value.get());
  for (const std::string& message : messages) EXPECT_EQ(message.rfind("Error: ", 0), std::string::npos) << message;
}

TEST_F(TableWindowAcquisitionTest, Renderings) {
  root.init();
  HTML content;
  window.renderContentHTML(content);
  ASSERT_GE(content.childCount(), 3u);
  EXPECT_NE(attr(content.child(0), "class").find("bp5-inline compact"), std::string::npos);
  EXPECT_NE(test::written(content.child(0)).find("Buffer Size"), std::string::npos);
  EXPECT_NE(attr(content.child(1), "class").find("bp5-inline compact"), std::string::npos);
  EXPECT_NE(test::written(content.child(1)).find("Sample Count"), std::string::npos);
  EXPECT_NE(test::written(content).find("Trigger Threshold"), std::string::npos);

  HTML details;
  HTML& summary = window.renderSummaryHTML(details, "Data Acquisition");
  // Children are counted from the end, because the window appends its five elements (spacer, three
  // buttons, link) after whatever the summary already holds.
  const std::size_t n = summary.childCount();
  ASSERT_GE(n, 5u);
  EXPECT_EQ(attr(summary.child(n - 5), "class"), "grow-1");
  EXPECT_EQ(summary.child(n - 4).tag(), "x-button");
  // Collect is the one button drawn in full; "<absent>" is what attr() returns for an attribute
  // that is not set.
  EXPECT_EQ(attr(summary.child(n - 4), "minimal"), "<absent>");
  EXPECT_NE(test::written(summary.child(n - 4)).find("collect_button"), std::string::npos);
  EXPECT_EQ(attr(summary.child(n - 3), "minimal"), "true");
  EXPECT_NE(test::written(summary.child(n - 3)).find("cancel_button"), std::string::npos);
  EXPECT_EQ(attr(summary.child(n - 2), "minimal"), "true");
  EXPECT_NE(test::written(summary.child(n - 2)).find("clear_button"), std::string::npos);
  const HTML& link = summary.child(n - 1);
  EXPECT_NE(attr(link, "class").find("bp5-button bp5-minimal bp5-intent-primary bp5-icon-share"), std::string::npos);
  EXPECT_EQ(attr(link, "target"), "_blank");
  // The link shows only its icon and opens a separate browser tab.
  EXPECT_EQ(link.text(), "");
}

}  // namespace
