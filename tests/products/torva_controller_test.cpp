// The ion-chamber simulator's controller under its product on the simulated
// AM335x: the command table built from the control points, the idle codes
// and test words of its register block, the Gaussian and dose tests, the
// evaluation's highlight, the start's beam-voltage source, the state texts,
// its page, and the points it refuses to build; then the PRU0 stand-in
// playing the points from the block on manual time.
#include "products/TORVAController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "formats/HTML.h"
#include "products/ProductUnderRoot.h"
#include "products/TORVA.h"
#include "sim/TorvaDacs.h"
#include "sim/TorvaInputFirmware.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"

namespace {

// The field order matters: points are brace-initialised by position, as in {10, 12, 2, 4, 1.0f,
// 0.5f, 20}. It differs from the table's column order, which load() handles.
struct TorvaPoint {
  float position_min, position_max, sigma_min, sigma_max, current_high, current_low, duration_ms;
};

// Fixture with the product's own controller and control-point table. Tests call start() first,
// then load() to have the command table built, and read the results from the table and the
// register block.
struct TorvaControllerTest : test::ProductUnderRoot<TORVA> {
  TorvaControllerTest() : ProductUnderRoot("torva", {"torva_pru0", "torva_pru1"}) {}

  TORVAController& controller() { return product->dose_controller; }
  // Dereferences without a check, so it may be used after start() has confirmed that the block
  // exists.
  TORVAControlPointRegisters& block() { return *controller().registers(); }
  Table& points() { return product->control_point_table.table; }
  void start() {
    startCountingPeriodChanges();
    ASSERT_NE(controller().registers(), nullptr);
    // With locked registers evaluate() does nothing, so the tests need them unlocked before they
    // begin.
    controller().unlockRegisters();
  }
  void setCell(std::uint32_t row, std::uint32_t column, float value) {
    // Cells are 32-bit words and floats are stored by their bit pattern, so 1.0f is written as
    // 0x3F800000 and not as the integer 1. cell() and dac() undo this the same way.
    points().setCell(row, column, std::bit_cast<std::uint32_t>(value));
  }
  float cell(std::uint32_t row, std::uint32_t column) { return std::bit_cast<float>(points().cell(row, column)); }
  // Row is the control point; columns 0 to 127 are the strips' output slots and column 128 is HCC.
  // For a given strip index the slot comes from column().
  float dac(std::uint32_t row, std::uint32_t column) {
    return std::bit_cast<float>(controller().table_dac_command.cell(row, column));
  }
  // Fills the control-point table and fires its load event.
  void load(const std::vector<TorvaPoint>& list) {
    TableConfig& config = points().config;
    // Order matters: the column count and capacity are set before allocate(), which sizes the
    // table from them, and the rows are filled after it. The minimum capacity of 16 leaves a table
    // to allocate even for an empty list.
    config.column_count.value.set(14u);
    config.row_capacity.value.set(std::max<unsigned>(static_cast<unsigned>(list.size()), 16u));
    ASSERT_TRUE(points().allocate());
    config.row_count.value.set(static_cast<unsigned>(list.size()));
    product->control_point_table.table.syncSharedHeader();
    for (std::uint32_t i = 0; i < list.size(); ++i) {
      const TorvaPoint& p = list[i];
      // Just the input columns are filled. Columns 9, 10, 11 and 13 are left for the controller,
      // which derives them from these when the points are loaded.
      setCell(i, 2, p.current_high);
      setCell(i, 3, p.current_low);
      setCell(i, 4, p.position_min);
      setCell(i, 5, p.position_max);
      setCell(i, 6, p.sigma_min);
      setCell(i, 7, p.sigma_max);
      setCell(i, 12, p.duration_ms);
    }
    // Emitted last, because the controller builds its rows from the cells in reaction to this
    // event.
    product->control_point_table.emit(ControlPointTable::kPointsLoaded);
  }
  // Strip index j's column.
  std::uint32_t column(std::uint32_t j) {
    // The command table is laid out by output slot, not by strip order, so a profile has to be
    // read through the pin mapping to look like a Gaussian.
    return static_cast<std::uint32_t>(product->analog_out.pin_mapping_mode.mapIndex(j));
  }
  std::uint32_t peakStrip(std::uint32_t row) {
    // Finds the strip index with the largest value. The comparison is strict, so a tie keeps the
    // lower index and a row of zeros returns 0. Positions count from 1 and indices from 0: a beam
    // at 11 peaks at index 10.
    std::uint32_t peak = 0;
    for (std::uint32_t j = 1; j < 128; ++j)
      if (dac(row, column(j)) > dac(row, column(peak))) peak = j;
    return peak;
  }
  static std::vector<TorvaPoint> spots(std::size_t n) {
    std::vector<TorvaPoint> list;
    for (std::size_t i = 0; i < n; ++i) {
      // Centres run 20, 30 ... 90 and repeat after eight points, so neighbouring rows differ and a
      // shift of a few strips stays within the 128. The sigma midpoint is 3 and the mean current
      // 0.75 throughout.
      const float at = 20.0f + 10.0f * static_cast<float>(i % 8);
      list.push_back({at - 1, at + 1, 2, 4, 1.0f, 0.5f, 20});
    }
    return list;
  }
};

TEST_F(TorvaControllerTest, TheChildrenAndTheColumnsOfTheCommandTable) {
  start();
  TORVAController& c = controller();
  EXPECT_EQ(c.table_dac_command.getLabel(), "Table DAC Command");
  EXPECT_EQ(c.table_dac_command.rowCapacity(), 10000u);
  EXPECT_EQ(c.beam_vol_source.value.get(), "beam_vol_in_map");
  EXPECT_EQ(c.beam_vol_anlog_in.getLabel(), "Analog In");
  EXPECT_EQ(c.gaussian_sigma_maximum.value.get(), 7u);
  EXPECT_EQ(c.gaussian_sigma_maximum.units.get(), "mm");
  EXPECT_DOUBLE_EQ(c.maximum_time_elapsed.value.get(), 100.0);
  EXPECT_EQ(c.interlock_test.getLabel(), "Interlock Test");
  const std::vector<std::string> names = c.table_dac_command.config.column_names.value.get();
  // Guards the indexing below: 128 strips plus HCC.
  ASSERT_EQ(names.size(), 129u);
  EXPECT_EQ(names[0], "Strip_ 1");
  EXPECT_EQ(names[127], "Strip_ 128");
  EXPECT_EQ(names[128], "HCC");
  EXPECT_EQ(c.table_dac_command.columnCount(), 129u);
  EXPECT_EQ(c.table_dac_command.config.column_types.value.get(), std::vector<int>(129, 3));
  // Defined once: a second definition changes nothing.
  const unsigned changes = c.table_dac_command.config.change_count.value.get();
  c.defineDacColumns();
  EXPECT_EQ(c.table_dac_command.config.change_count.value.get(), changes);
  // The table's header is the one inside the register block, so controller and firmware work from
  // the same header.
  EXPECT_EQ(c.table_dac_command.sharedHeader(), &c.registers()->dac_table);
}

TEST_F(TorvaControllerTest, APointGetsItsMidpointsAndAProfileRow) {
  start();
  load({{10, 12, 2, 4, 1.0f, 0.5f, 20}});
  // Midpoints of the limits: (10 + 12) / 2 = 11 and (2 + 4) / 2 = 3. Column 9 is the mean of high
  // and low current, (1.0 + 0.5) / 2 = 0.75, and column 13 is that mean divided by 25000000, which
  // is 3e-8.
  EXPECT_FLOAT_EQ(cell(0, 10), 11.0f);
  EXPECT_FLOAT_EQ(cell(0, 11), 3.0f);
  EXPECT_FLOAT_EQ(cell(0, 9), 0.75f);
  EXPECT_FLOAT_EQ(cell(0, 13), 0.75f / 25000000.0f);
  EXPECT_NEAR(cell(0, 13), 3e-8, 1e-14);
  EXPECT_EQ(controller().table_dac_command.rowCount(), 1u);
  // Position 11 counts from 1, so the peak is at index 10.
  EXPECT_EQ(peakStrip(0), 10u);
  // HCC follows the high current, 1.0, and not the mean of 0.75. It is scaled to 0.02 and then
  // multiplied by 6553.6, giving 131.072.
  EXPECT_EQ(dac(0, 128), product->analog_out.scaleHighCurrentToDac(1.0f) * 6553.6f);
  EXPECT_FLOAT_EQ(dac(0, 128), 131.072f);
  EXPECT_TRUE(points().config.highlight_enabled.isTrue());
}

TEST_F(TorvaControllerTest, IdleCodesSigmaMaximumAndTheRebuildFlag) {
  start();
  // Set beforehand so that a 0 afterwards shows that the load cleared it.
  block().map_rebuilt = 1;
  load(spots(3));
  for (std::uint32_t s = 0; s < 128; ++s) EXPECT_EQ(block().idle_strip_codes[s], 21844u) << s;
  EXPECT_EQ(block().idle_hcc_code, 21844u);
  // The default of gaussian_sigma_maximum, handed to the firmware by the load.
  EXPECT_EQ(block().sigma_maximum, 7u);
  EXPECT_EQ(block().map_rebuilt, 0u);
  // An empty table: no rows, the idle codes all the same.
  block().idle_hcc_code = 0;
  block().map_rebuilt = 1;
  // With no points there is nothing to build, yet the block must still be brought up to date; the
  // two fields spoiled above show whether it was.
  load({});
  EXPECT_EQ(controller().table_dac_command.rowCount(), 0u);
  EXPECT_EQ(block().idle_hcc_code, 21844u);
  EXPECT_EQ(block().map_rebuilt, 0u);
}

TEST_F(TorvaControllerTest, PointsWithoutASoundProfileGetRowsOfZerosAndOneError) {
  start();
  test::CapturedOutput log;
  std::vector<TorvaPoint> list = spots(4);
  // This bit pattern is a NaN, so the sigma midpoint becomes NaN too. Point 2 below fails
  // differently: its sigma midpoint is 0, which would divide by zero in the profile.
  list[1].sigma_max = std::bit_cast<float>(0x7FFFFFFFu);  // an empty cell
  list[2].sigma_min = 0;
  list[2].sigma_max = 0;
  load(list);
  const std::string text = log.text();
  std::size_t errors = 0;
  // Counts occurrences in the whole text, moving one character past each hit so the search ends.
  for (std::size_t at = text.find("Error: "); at != std::string::npos; at = text.find("Error: ", at + 1)) ++errors;
  // Two bad points share one error, which names the first of them, point 1.
  EXPECT_EQ(errors, 1u) << text;
  EXPECT_NE(text.find("control point 1 "), std::string::npos) << text;
  // The bad points keep their rows, so row numbers still match point numbers, and all 129 columns
  // are zero, HCC included.
  for (std::uint32_t row : {1u, 2u})
    for (std::uint32_t c = 0; c < 129; ++c) EXPECT_EQ(dac(row, c), 0.0f) << row << " " << c;
  // The neighbours on both sides are built as usual: one bad point does not stop the build.
  for (std::uint32_t row : {0u, 3u}) {
    EXPECT_GT(dac(row, column(peakStrip(row))), 0.0f);
    EXPECT_FLOAT_EQ(dac(row, 128), 131.072f);
  }
}

TEST_F(TorvaControllerTest, TheGaussianTestShiftsItsRowAndRestoresTheLastOne) {
  start();
  load(spots(6));
  // Taken before the test is enabled, as the reference for both the shift and the restoring. For
  // these spots they are 39, 49 and 59.
  const std::uint32_t peak2 = peakStrip(2), peak3 = peakStrip(3), peak4 = peakStrip(4);
  auto& g = controller().interlock_test.gaussian_interlock;
  g.control_point_index.value.set(3u);
  g.delta_position.value.set(5.0);
  g.enabled.value.set(true);
  EXPECT_EQ(peakStrip(3), peak3 + 5);
  EXPECT_EQ(block().gaussian_test_point, 3u);
  // Point 3 is centred at 50, so the mean is 50 + 5 - 1 = 54: the block holds a zero-based strip
  // index, whereas the table's position counts from 1.
  EXPECT_FLOAT_EQ(block().gaussian_test_mean, cell(3, 10) + 5.0f - 1.0f);
  EXPECT_FLOAT_EQ(block().gaussian_test_sigma, cell(3, 11));
  // Moving the test must do two things: put row 3 back to its own profile and shift row 4.
  // Otherwise a perturbed row would stay behind and be played as if it were real.
  g.control_point_index.value.set(4u);
  EXPECT_EQ(peakStrip(3), peak3);
  EXPECT_EQ(peakStrip(4), peak4 + 5);
  // The dose tests off: neutral gains and offsets.
  EXPECT_FLOAT_EQ(block().dose_strip_test_gain, 1.0f);
  EXPECT_EQ(block().dose_strip_test_offset, 0u);
  EXPECT_FLOAT_EQ(block().dose_hcc_test_gain, 1.0f);
  EXPECT_EQ(block().dose_hcc_test_offset, 0u);
  // On the current point the firmware is told to reload it.
  block().reload_point = 0;
  // points_done is also the index of the current point, so 2 makes point 2 current and the index
  // written next hits it.
  block().points_done = 2;
  g.control_point_index.value.set(2u);
  EXPECT_EQ(block().reload_point, 1u);
  EXPECT_EQ(peakStrip(2), peak2 + 5);
  EXPECT_EQ(peakStrip(4), peak4);
  // Beyond the table: no row is read or written and no reload, but the
  // earlier perturbed row is restored.
  block().reload_point = 0;
  // The index matches the current point here as well, so the missing reload is due to the six-row
  // limit and not to a mismatch.
  block().points_done = 40;
  g.control_point_index.value.set(40u);
  EXPECT_EQ(block().reload_point, 0u);
  EXPECT_EQ(peakStrip(2), peak2);
}

TEST_F(TorvaControllerTest, DoseTestsHandTheirPointGainAndOffset) {
  start();
  load(spots(3));
  auto& strip = controller().interlock_test.dose_strip_interlock;
  strip.control_point_index.value.set(2u);
  strip.gain.value.set(1.5);
  strip.offset.value.set(-5.0);
  strip.enabled.value.set(true);
  EXPECT_EQ(block().dose_strip_test_point, 2u);
  EXPECT_FLOAT_EQ(block().dose_strip_test_gain, 1.5f);
  // A negative offset arrives as 0, and 3.7 below arrives as 3: the fraction is cut off, not
  // rounded.
  EXPECT_EQ(block().dose_strip_test_offset, 0u);
  strip.offset.value.set(3.7);
  EXPECT_EQ(block().dose_strip_test_offset, 3u);
  auto& hcc = controller().interlock_test.dose_hcc_interlock;
  // Setting the gain alone must not reach the firmware. This test was not enabled, so its register
  // keeps the neutral 1.0.
  hcc.gain.value.set(2.0);
  EXPECT_FLOAT_EQ(block().dose_hcc_test_gain, 1.0f) << "off: neutral";
}

TEST_F(TorvaControllerTest, TheEvaluationFollowsTheCurrentPoint) {
  start();
  load(spots(3));
  TableConfig& config = points().config;
  TORVAController& c = controller();
  block().state = 1;
  // With one point done, row 1 is current. The highlight end is exclusive, so 2 covers rows 0 and
  // 1, while the focus is on row 1.
  block().points_done = 1;
  c.evaluate();
  EXPECT_EQ(config.highlight_row_end.value.get(), 2u);
  EXPECT_EQ(config.focus_row.value.get(), 1u);
  // Column 13 holds amperes; times 1e9 gives nanoamperes, here about 30.
  EXPECT_DOUBLE_EQ(c.beam_current.value.get(), static_cast<double>(cell(1, 13)) * 1e9);
  EXPECT_DOUBLE_EQ(c.point_beam_position.value.get(), cell(1, 10));
  EXPECT_DOUBLE_EQ(c.point_beam_sigma.value.get(), cell(1, 11));
  // A count beyond the three rows is clamped to the last row: end 3, focus 2.
  block().points_done = 9;
  c.evaluate();
  EXPECT_EQ(config.highlight_row_end.value.get(), 3u);
  EXPECT_EQ(config.focus_row.value.get(), 2u);
  // Completion reports the rows once, not at every evaluation.
  int reports = 0;
  // Connected just before the completed state is set, so the earlier evaluations are not counted.
  points().rowsChanged.connect([&reports](RowRange) { ++reports; });
  block().state = 4;
  c.evaluate();
  c.evaluate();
  c.evaluate();
  EXPECT_EQ(reports, 1);
  // Idle without a pause: nothing highlighted.
  block().state = 0;
  block().command = 1;
  c.evaluate();
  EXPECT_EQ(config.highlight_row_end.value.get(), 0u);
  EXPECT_EQ(config.focus_row.value.get(), 0u);
  // Locked registers: nothing.
  block().state = 1;
  // Unlocked, these values would move the focus to row 1, as in the first step; it stays 0.
  block().points_done = 1;
  c.lockRegisters();
  c.evaluate();
  EXPECT_EQ(config.focus_row.value.get(), 0u);
  c.unlockRegisters();
}

TEST_F(TorvaControllerTest, StartWritesTheBeamVoltageSourceAndClearsInSync) {
  start();
  load(spots(2));
  TORVAController& c = controller();
  // A leftover from an earlier run, which the start has to clear.
  block().in_sync = 9;
  block().state = 0;
  c.start();
  EXPECT_EQ(block().beam_voltage_from_map, 1u);
  EXPECT_EQ(block().in_sync, 0u);
  // Back to idle, so that the second start is given under the same conditions as the first.
  block().state = 0;
  c.beam_vol_source.value.set("beam_vol_anlog_in");
  c.start();
  EXPECT_EQ(block().beam_voltage_from_map, 0u);
}

TEST_F(TorvaControllerTest, TheStateTexts) {
  start();
  TORVAController& c = controller();
  // The command matters as well as the state: state 0 reads "paused" with command 0, but "ready"
  // or "locked" with command 3, as checked after the loop.
  const struct {
    std::uint16_t state, command;
    const char* text;
    const char* colour;
  } cases[] = {{1, 1, "dosing", "orange"}, {4, 1, "completed", "blue"}, {3, 2, "stopped", "red"},
               {2, 1, "stopped", "red"},   {0, 0, "paused", "blue"}};
  for (const auto& k : cases) {
    block().state = k.state;
    block().command = k.command;
    c.onEvaluate();
    EXPECT_EQ(c.stateText(), k.text) << k.state;
    EXPECT_EQ(c.state.color.get(), k.colour) << k.state;
  }
  block().state = 0;
  block().command = 3;
  c.onEvaluate();
  // Either text is accepted here, but the colour must agree with it: green for ready, gray for
  // locked.
  EXPECT_TRUE(c.stateText() == "ready" || c.stateText() == "locked");
  EXPECT_EQ(c.state.color.get(), c.stateText() == "ready" ? "green" : "gray");
}

TEST_F(TorvaControllerTest, ThePage) {
  start();
  HTML page("div");
  controller().renderContentHTML(page);
  const std::string text = test::written(page);
  std::size_t at = 0;
  for (const char* part : {"EY730 IC MAP", "ey730_ic", "ey730_strip", "Control Flags", "distributing_state",
                           "in_sync_count", "Dose Control", "beam_vol_source", "Safety Limits",
                           "maximum_time_elapsed", "Gaussian Interlock"}) {
    // Each search begins where the previous part was found, so the parts must appear in this
    // order, not merely be present.
    const std::size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found;
  }
}

TEST_F(TorvaControllerTest, PointsBeyondTheCommandTableAreLeftOutAndRefuseAStart) {
  start();
  test::CapturedOutput log;
  // One point more than the command table's 10000 rows. The rows that fit are still built, but
  // playing them would leave the last point out, so the start is refused as a whole.
  load(spots(10001));
  EXPECT_EQ(controller().table_dac_command.rowCount(), 10000u);
  EXPECT_EQ(controller().rowsBuilt(), 10000u);
  block().state = 0;
  // A start would change this to 1, so a 3 afterwards shows that the firmware was never told to
  // run.
  block().command = 3;
  controller().start();
  EXPECT_EQ(block().command, 3u) << "refused";
  const std::string text = log.text();
  EXPECT_NE(text.find("1 control points beyond"), std::string::npos) << text;
  EXPECT_NE(text.find("start refused"), std::string::npos) << text;
}

TEST_F(TorvaControllerTest, TheFullCommandTableStarts) {
  start();
  test::CapturedOutput log;
  // The other side of the limit: exactly 10000 points fit, and the start must pass without an
  // error.
  load(spots(10000));
  EXPECT_EQ(controller().rowsBuilt(), 10000u);
  block().state = 0;
  block().command = 3;
  controller().start();
  EXPECT_EQ(block().command, 1u) << log.text();
  EXPECT_EQ(block().point_count, 10000u);
  EXPECT_EQ(log.text().find("Error: "), std::string::npos) << log.text();
}

// A table load and a session moving the Gaussian test at once: each rewrites
// rows under the other's feet unless they take turns.
TEST_F(TorvaControllerTest, ALoadAndAMovingGaussianTestLeaveEveryOtherRowUnperturbed) {
  start();
  const std::vector<TorvaPoint> list = spots(40);
  // Builds all 40 rows before the test is enabled, so the threads begin from a complete table.
  load(list);
  auto& g = controller().interlock_test.gaussian_interlock;
  g.delta_position.value.set(3.0);
  g.enabled.value.set(true);
  std::atomic<bool> done{false};
  std::thread mover([&] {
    // Wraps within the 40 rows, so each step has a valid row to shift and an earlier one to
    // restore while the loads rebuild the table.
    for (unsigned i = 0; !done.load(); ++i) g.control_point_index.value.set(i % 40);
  });
  for (int i = 0; i < 20; ++i) product->control_point_table.emit(ControlPointTable::kPointsLoaded);
  done.store(true);
  // Joined before anything is read; from here on nothing rewrites the rows.
  mover.join();
  // The mover stops at an unpredictable index, so the expectation follows whatever row it left as
  // the test row.
  const std::uint32_t test_row = g.control_point_index.value.get();
  for (std::uint32_t row = 0; row < list.size(); ++row) {
    // Position minus 1, plus the shift of 3 on the test row: row 0 at 20 must peak at 19, or at 22
    // if the test stopped there.
    const std::uint32_t expected = static_cast<std::uint32_t>(cell(row, 10)) - 1 + (row == test_row ? 3 : 0);
    EXPECT_EQ(peakStrip(row), expected) << row << " (test row " << test_row << ")";
  }
}

TEST_F(TorvaControllerTest, WithoutABlockTheStateIsStoppedAndTheHookDoesNothing) {
  start();
  load(spots(2));
  TORVAController& c = controller();
  // The load's report of its rows leaves the view on the last row; the hook
  // would move it to the current point 0.
  ASSERT_EQ(points().config.focus_row.value.get(), 1u);
  c.lockRegisters();
  // A running state at point 0, which would move the focus from row 1 to row 0 if the lock were
  // ignored. The evaluation after unlocking does just that, with the same register values.
  block().state = 1;
  block().points_done = 0;
  c.evaluate();
  EXPECT_EQ(points().config.focus_row.value.get(), 1u) << "locked: nothing";
  c.unlockRegisters();
  c.evaluate();
  EXPECT_EQ(points().config.focus_row.value.get(), 0u);

  // A controller that never had a block, under a parent that is not a TORVA:
  // one error at its start, no table work, and "stopped" in red.
  test::CapturedOutput log;
  Node stray_parent(VTree(product.get()).set("name", "stray_parent"));
  // It receives the real admin and control-point table, so the plain Node as its parent is what
  // leaves it without an owner.
  TORVAController stray(VTree(&stray_parent).set("name", "stray"), controller().admin(), product->control_point_table);
  stray_parent.init();
  EXPECT_EQ(stray.owner(), nullptr);
  // The load is seen by the product's own controller too; the stray must build no rows from it and
  // leave its columns undefined.
  load(spots(3));
  EXPECT_EQ(stray.rowsBuilt(), 0u);
  EXPECT_TRUE(stray.table_dac_command.config.column_names.value.isUnset());
  stray.onEvaluate();
  EXPECT_EQ(stray.stateText(), "stopped");
  EXPECT_EQ(stray.state.color.get(), "red");
  const std::string text = log.text();
  std::size_t errors = 0;
  for (std::size_t at = text.find("Error: "); at != std::string::npos; at = text.find("Error: ", at + 1)) ++errors;
  EXPECT_EQ(errors, 1u) << text;
  EXPECT_NE(text.find("not a child of a TORVA"), std::string::npos) << text;
  // Stopped while the stray child still exists: locals are destroyed in reverse order, the child
  // before its parent.
  stray_parent.stop();
}

// --- the PRU0 stand-in playing the block (manual time, 1 ms ticks) ----------------------

struct TorvaPlayTest : TorvaControllerTest {
  // The current of a strip slot in amperes, and what a code gives.
  double stripAmps(std::uint32_t slot) { return simulated->analog().input(sim::torva::strip_output(slot + 1)); }
  // Inverts the output scaling: the idle code 21844 gives 0 A, and one code step is 1 / 6553.6 /
  // 500000, about 3.05e-10 A. The tests use codeAmps(21845.0), that single step, as their
  // tolerance.
  static double codeAmps(double code) { return (code - 21844.0) / 6553.6 / 500000.0; }
  float beamVoltage() {
    // The word is loaded atomically and then reinterpreted as a float, since the firmware stores
    // the voltage by its bit pattern.
    return std::bit_cast<float>(std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(
                                                                     product->pruss.shared_ram.load() + 5768))
                                    .load());
  }
  // Advances until the condition holds, at most `ms`.
  template <typename Condition>
  bool advanceUntil(Condition condition, int ms = 1000) {
    // The condition is tested before each step, so no time passes if it already holds, and the
    // final return still accepts one met on the last step.
    for (int i = 0; i < ms && !condition(); ++i) simulated->advance(1);
    return condition();
  }
  // A start as the start button gives it: the source chosen, then the
  // controller's start, which hands the firmware the point count.
  void play(bool from_map) {
    controller().beam_vol_source.value.set(from_map ? "beam_vol_in_map" : "beam_vol_anlog_in");
    controller().start();
    // Checked here so that a refused start fails at once instead of as a timeout in a later wait.
    ASSERT_EQ(std::atomic_ref<std::uint16_t>(block().command).load(), 1u) << "started";
    ASSERT_EQ(block().beam_voltage_from_map, from_map ? 1u : 0u);
  }
  std::uint32_t done() { return std::atomic_ref<std::uint32_t>(block().points_done).load(); }
  std::uint16_t state() { return std::atomic_ref<std::uint16_t>(block().state).load(); }
};

TEST_F(TorvaPlayTest, ThreePointsPlayFromTheMapAndEndAtTheIdleCodes) {
  start();
  std::vector<TorvaPoint> list = spots(3);
  // Gives point 1 a mean of 0.7 where the other points have 0.75, so the voltage read later shows
  // which point is playing.
  list[1].current_high = 0.8f;
  list[1].current_low = 0.6f;
  load(list);
  ASSERT_TRUE(advanceUntil([&] { return state() == 0; }));
  play(true);
  ASSERT_TRUE(advanceUntil([&] { return done() == 1; }));
  // One more millisecond, so that the outputs checked below belong to point 1. At 20 ms per point
  // it is still playing.
  simulated->advance(1);
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(block().flags & 1u, 1u) << "distributing";
  controller().evaluate();
  EXPECT_EQ(controller().stateText(), "dosing");
  EXPECT_EQ(points().config.focus_row.value.get(), 1u);
  const float volts = cell(1, 9);
  EXPECT_FLOAT_EQ(volts, 0.7f);
  EXPECT_FLOAT_EQ(beamVoltage(), volts);
  for (std::uint32_t slot = 0; slot < 128; ++slot) {
    // The expected code is the idle code plus the table entry times the beam voltage, rounded and
    // limited to 16 bits. An entry of 1000 at 0.7 V gives 21844 + 700 = 22544. The slot indexes
    // the row directly, because the table is already in output order.
    const double code = std::min(65535.0, std::round(21844.0 + dac(1, slot) * volts));
    EXPECT_NEAR(stripAmps(slot), codeAmps(code), codeAmps(21845.0)) << slot;
  }
  ASSERT_TRUE(advanceUntil([&] { return state() == 4; }));
  EXPECT_EQ(done(), 3u);
  EXPECT_EQ(block().flags & 1u, 0u);
  // One count for each of the three points, starting from the 0 written by the start.
  EXPECT_EQ(block().in_sync, 3u);
  // The idle code stands for zero current, so after completion no strip may still carry the last
  // point's profile.
  for (std::uint32_t slot = 0; slot < 128; ++slot) EXPECT_NEAR(stripAmps(slot), 0.0, 1e-12) << slot;
  controller().evaluate();
  EXPECT_EQ(controller().stateText(), "completed");
}


TEST_F(TorvaPlayTest, WithoutTheMapTheStripsFollowInputOne) {
  start();
  load(spots(2));
  ASSERT_TRUE(advanceUntil([&] { return state() == 0; }));
  // Driven before the start, with a value unlike the map's 0.75, so a voltage of 0.4 can only have
  // come from the input.
  simulated->analog().drive(sim::torva::input_name(1), 0.4);
  play(false);
  ASSERT_TRUE(advanceUntil([&] { return state() == 1; }));
  simulated->advance(1);
  EXPECT_NEAR(beamVoltage(), 0.4f, 1e-6);
  // The strip with the largest entry reacts most to the voltage, so a wrong factor shows clearly
  // against the tolerance of one code.
  const std::uint32_t slot = column(peakStrip(0));
  const double code = std::round(21844.0 + dac(0, slot) * 0.4);
  EXPECT_NEAR(stripAmps(slot), codeAmps(code), codeAmps(21845.0));
}

}  // namespace
