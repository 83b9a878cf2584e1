// The room control interface's controller on its block in simulated PRU
// shared RAM, driven by the "lku_pru0" stand-in on manual time: its
// settings, interlocks and signals, the column layout, the attachment, the
// beam current command, the point following, the range load, the LKU line,
// the state text, the buttons and the page.

#include "products/LKUController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "LkuControllerBoard.h"
#include "devices/HardDigitalIO.h"
#include "formats/HTML.h"
#include "support/CapturedOutput.h"

namespace {

using test::LkuControllerBoard;

struct LkuControllerTest : LkuControllerBoard {};

TEST_F(LkuControllerTest, TheLkuCarriesTheLoopAndTheVl70BeforeTheTable) {
  LKU& lku = *product;
  EXPECT_EQ(lku.loop.getLabel(), "Fiber Loop");
  EXPECT_EQ(lku.tku_vl70.getParent(), &lku.loop);
  EXPECT_EQ(lku.tku_vl70.getLabel(), "TKU VL70");
  EXPECT_EQ(lku.tku_vl70.address.value.get(), 1u);
  EXPECT_EQ(lku.findChild("loop"), &lku.loop);
  EXPECT_EQ(lku.loop.findChild("tku_vl70"), &lku.tku_vl70);
  // Compares addresses, not values: the controller's command is the VL70's first analog output
  // itself, so writing one is writing the other and no copy step lies between them.
  EXPECT_EQ(&controller().command_output, &lku.tku_vl70.analog_out[0]);
  // Gives the index of a node among the LKU's direct children. The cast to Vertex makes the
  // pointer comparison use the base class address, as the list does. A node that is not a direct
  // child yields the number of children, one past the last index.
  const auto position = [&lku](const Node* node) {
    const auto& children = lku.children();
    return std::find(children.begin(), children.end(), static_cast<const Vertex*>(node)) - children.begin();
  };
  EXPECT_LT(position(&lku.map_manager), position(&lku.loop));
  EXPECT_LT(position(&lku.loop), position(&lku.control_point_table));
  EXPECT_LT(position(&lku.control_point_table), position(&lku.lku_controller));
}

TEST_F(LkuControllerTest, SettingsInterlocksAndSignals) {
  LKUController& c = controller();
  EXPECT_EQ(c.icon.get(), "prescription");
  // One row for each setting of the beam current command. They share the "config" store and the
  // "protected" permission, which the loop below checks along with label and units.
  const struct {
    IOBase* io;
    const char* label;
    const char* value;
    const char* units;
  } settings[] = {
      {&c.control_point_command_enabled, "Control Point Command Enabled", "true", ""},
      {&c.current_command_gating_enabled, "Current Command Gating Enabled", "true", ""},
      {&c.current_command_slewing_enabled, "Current Command Slewing Enabled", "false", ""},
      {&c.disabled_current_command_voltage, "Disabled Current Command Voltage", "0", "V"},
      {&c.low_current_command_voltage, "Low Current Command Voltage", "2.001", "V"},
      {&c.high_current_command_voltage, "High Current Command Voltage", "3", "V"},
      {&c.current_command_slew_rate, "Current Command Slew Rate", "0.3", "V/s"},
  };
  for (const auto& s : settings) {
    SCOPED_TRACE(s.label);
    EXPECT_EQ(s.io->getLabel(), s.label);
    EXPECT_EQ(s.io->store.get(), "config");
    EXPECT_EQ(s.io->permissions.get(), "protected");
    EXPECT_EQ(s.io->units.get(), s.units);
  }
  // The defaults as typed values. Later tests build on them: with limits of 2.001 V and 3 V the
  // unslewed command is their middle, (2.001 + 3) / 2 = 2.5005 V.
  EXPECT_TRUE(c.control_point_command_enabled.value.get());
  EXPECT_TRUE(c.current_command_gating_enabled.value.get());
  EXPECT_FALSE(c.current_command_slewing_enabled.value.get());
  EXPECT_DOUBLE_EQ(c.disabled_current_command_voltage.value.get(), 0.0);
  EXPECT_DOUBLE_EQ(c.low_current_command_voltage.value.get(), 2.001);
  EXPECT_DOUBLE_EQ(c.high_current_command_voltage.value.get(), 3.0);
  EXPECT_DOUBLE_EQ(c.current_command_slew_rate.value.get(), 0.3);
  EXPECT_EQ(c.current_command_slewing_enabled.detail.get(), "Enable current command slew rate control.");

  EXPECT_EQ(c.combined_ready_permit_interlock.getParent(), &c.ready_permit);
  EXPECT_EQ(c.combined_ready_permit_interlock.getLabel(), "Combined Ready Permit");
  EXPECT_EQ(c.combined_ready_permit_interlock.detail.get(),
            "Ready permit of all controller have to be granted to start");
  EXPECT_EQ(c.combined_stop_permit_interlock.getParent(), &c.stopping_permit);
  EXPECT_EQ(c.combined_stop_permit_interlock.getLabel(), "Combined Stopping Permit");
  EXPECT_EQ(c.combined_stop_permit_interlock.detail.get(),
            "Stopping permit of all controllers have to be granted otherwise LKU will stop");
  EXPECT_TRUE(c.combined_ready_permit_interlock.enabled.value.get());
  EXPECT_TRUE(c.combined_stop_permit_interlock.enabled.value.get());

  for (const char* name : {"in_gate", "in_point_start", "out_point_started", "out_point_done"}) {
    // The signals are looked up by name, so the names are part of what is tested. The cast gives
    // null both for a missing child and for one of another type, and the assertion stops the test
    // before the pointer is used.
    Node* signal = dynamic_cast<Node*>(c.findChild(name));
    ASSERT_NE(signal, nullptr) << name;
    EXPECT_EQ(signal->getLabel(), name);
  }
  // -1 stands for "no point seen yet", which keeps it distinct from point 0.
  EXPECT_EQ(c.lastPointIndex(), -1);
}

TEST_F(LkuControllerTest, InitialisationWritesTheColumnsAndTheSamplePeriodOnce) {
  LKUController& c = controller();
  const std::vector<std::string>& names = table().ordered_column_names.value.get();
  // The positions matter as much as the names, because cells are addressed by column number: other
  // tests here write the high and low limits through columns 14 and 15 and read the recorded
  // command from column 52. Inserting a name before any of these shifts them all.
  ASSERT_EQ(names.size(), 53u);
  EXPECT_EQ(names[0], "spot_no");
  EXPECT_EQ(names[14], "ic3_current_high_cmd");
  EXPECT_EQ(names[15], "ic3_current_low_cmd");
  EXPECT_EQ(names[51], "map_checksum");
  EXPECT_EQ(names[52], "vl70_dac_1");
  EXPECT_DOUBLE_EQ(c.delta_time.value.get(), 10.0);

  // Counts changes of the list. The first configureColumns finds the list already right and must
  // not write it, hence 0.
  int changes = 0;
  table().ordered_column_names.get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  c.configureColumns();
  EXPECT_EQ(changes, 0);
  // A list that differs in one name, or in length, is replaced.
  std::vector<std::string> renamed = names;
  renamed[30] = "other";
  table().ordered_column_names.value.set(renamed);
  c.configureColumns();
  table().ordered_column_names.value.set(std::vector<std::string>(names.begin(), names.end() - 1));
  c.configureColumns();
  // Four changes: the renamed list set by the test, its replacement, the list shortened to 52
  // names, and its replacement. A comparison that looked at the length alone would miss the first
  // repair and give 3.
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(table().ordered_column_names.value.get(), LKUController::columnNames());
}

// The LKU attaches the block when the PRU subsystem maps its registers
// (without a block, see lku_test.cpp) and binds the table's header; a
// later call, with whatever address, changes nothing.
TEST_F(LkuControllerTest, TheStartAttachesTheBlockOnceWithItsTable) {
  LKUController& c = controller();
  // The block is already attached when the test begins, with no call made here. The table's shared
  // header lies inside the same block, 4 past its start, so both pointers have to come from one
  // attachment.
  EXPECT_EQ(c.registers(), reinterpret_cast<LKUControllerRegisters*>(block()));
  EXPECT_EQ(table().table.sharedHeader(), reinterpret_cast<TableSharedHeader*>(block() + 4));
  loadPoints({{3.0f, 2.0f}, {3.0f, 2.0f}, {3.0f, 2.0f}});
  // A marker: attaching the same block again must leave this command state at 1 and the loaded
  // points bound.
  c.pru_command_state.value.set(1);
  c.attachRegisters(block());
  EXPECT_EQ(c.pru_command_state.value.get(), 1);
  // A second block of the right size at another address. It is a local that ends with the test, so
  // the controller must not take it over; both pointers are checked to still lead to the first
  // block.
  std::vector<std::uint8_t> other(sizeof(LKUControllerRegisters), 0);
  c.attachRegisters(other.data());
  EXPECT_EQ(c.registers(), reinterpret_cast<LKUControllerRegisters*>(block()));
  EXPECT_EQ(table().table.sharedHeader(), reinterpret_cast<TableSharedHeader*>(block() + 4));
}

// Each case: the settings, whether active, the gate's digital state, the
// command before, and the commands of successive 5 ms steps.
TEST_F(LkuControllerTest, TheBeamCurrentCommandIsGatedClampedAndSlewed) {
  loadPoints(std::vector<std::pair<float, float>>(20, {3.0f, 2.001f}));
  activate();
  LKUController& c = controller();
  // The LKU's trigger input serves the gate, its line high: open.
  EXPECT_EQ(c.in_gate.r_mask.value.get(), 1u);
  EXPECT_TRUE(c.in_gate.digital.isTrue());
  c.updateCurrentCommand();
  EXPECT_NEAR(c.command_output.value.get(), 2.5005, 1e-9);
  enum Gate { kClosed, kOpen };
  // With slewing on, a step first brings the old command within the limits and then closes 0.3 of
  // the gap to the high limit. From 0 V: raised to 2.001, then 2.001 + 0.3 * 0.999 = 2.3007, then
  // 2.3007 + 0.3 * 0.6993 = 2.51049, then 2.657343. From 4 V the command is brought down to 3.0
  // and stays. A closed gate or an inactive session goes to the disabled voltage in one step,
  // slewing or not.
  const struct {
    const char* name;
    bool active;
    bool gating;
    bool slewing;
    Gate gate;
    double from;
    std::vector<double> steps;
  } cases[] = {
      {"slewing off: the middle, and it stays", true, true, false, kOpen, 0.0, {2.5005, 2.5005, 2.5005}},
      {"slewing on from 0 V", true, true, true, kOpen, 0.0, {2.3007, 2.51049, 2.657343}},
      {"slewing on from above the high limit", true, true, true, kOpen, 4.0, {3.0, 3.0}},
      {"gate closed", true, true, false, kClosed, 2.5, {0.0, 0.0}},
      {"gating off: a closed gate is open", true, false, false, kClosed, 0.0, {2.5005}},
      {"not active, gate open", false, true, false, kOpen, 2.5, {0.0}},
      {"not active, slewing on", false, true, true, kOpen, 2.5, {0.0}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.current_command_gating_enabled.value.set(k.gating);
    c.current_command_slewing_enabled.value.set(k.slewing);
    c.in_gate.digital.value.set(k.gate == kOpen);
    setHalf(0xE0, k.active ? 1 : 0);
    // The slewed result depends on the command before it, so the starting voltage is set anew for
    // each case; otherwise the last value of the previous case would carry over.
    c.command_output.value.set(k.from);
    for (double expected : k.steps) {
      c.updateCurrentCommand();
      EXPECT_NEAR(c.command_output.value.get(), expected, 1e-9);
    }
  }
  // Approaching 3.0 V without passing it.
  c.current_command_slewing_enabled.value.set(true);
  c.in_gate.digital.value.set(true);
  setHalf(0xE0, 1);
  // The gap to 3.0 V shrinks to 0.7 of itself at each step, so after 200 steps it is far below the
  // 0.0001 V allowed here, while the command must still not exceed the limit.
  for (int i = 0; i < 200; ++i) c.updateCurrentCommand();
  EXPECT_LE(c.command_output.value.get(), 3.0);
  EXPECT_GT(c.command_output.value.get(), 2.9999);

  // A disabled voltage of its own; then nothing written while nothing changes.
  c.disabled_current_command_voltage.value.set(0.25);
  setHalf(0xE0, 0);
  c.updateCurrentCommand();
  EXPECT_DOUBLE_EQ(c.command_output.value.get(), 0.25);
  // Neither the change count nor the timestamp may move over two more steps with the same inputs.
  // Code that listens to the output is thus not woken at every pass.
  int writes = 0;
  c.command_output.get(EVENT_VALUE_CHANGED).connect([&writes] { ++writes; });
  const std::uint64_t stamp = c.command_output.value.timestamp();
  c.updateCurrentCommand();
  c.updateCurrentCommand();
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(c.command_output.value.timestamp(), stamp);
}

// Whatever the slew rate and the limits, the command stays between the
// limits and within the span of the VL70's outputs.
TEST_F(LkuControllerTest, TheCommandStaysWithinItsLimitsAndTheOutputsSpan) {
  loadPoints(std::vector<std::pair<float, float>>(20, {3.0f, 2.001f}));
  activate();
  LKUController& c = controller();
  // Keeps the limits at their configured 2.001 V and 3 V, independent of the table.
  c.control_point_command_enabled.value.set(false);
  c.in_gate.digital.value.set(true);
  setHalf(0xE0, 1);
  c.current_command_slewing_enabled.value.set(true);
  // Rates outside 0 to 1 would leave the limits if the result were not clamped. From 2.001 V, a
  // rate of 5 gives 2.001 + 5 * 0.999 = 6.996, held at 3.0; 1.5 gives 3.4995, also held at 3.0; -2
  // gives 0.003, held at 2.001. Fifty steps show that the command does not swing out later either.
  for (double rate : {5.0, 1.5, -2.0}) {
    SCOPED_TRACE(rate);
    c.current_command_slew_rate.value.set(rate);
    c.command_output.value.set(0.0);
    for (int step = 0; step < 50; ++step) {
      c.updateCurrentCommand();
      ASSERT_LE(c.command_output.value.get(), 3.0) << step;
      ASSERT_GE(c.command_output.value.get(), 2.001) << step;
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The outputs span -10 V to 10 V, and this clamp comes after the limits: 50 and 40 have their
  // middle at 45, put out as 10; -20 and -30 have theirs at -25, put out as -10. The disabled
  // voltage is clamped as well, 25 to 10. Limits that are not numbers have no usable middle, so
  // the command falls back to the disabled voltage, 0.5 here, even though the session is active.
  const struct {
    const char* name;
    bool active, slewing;
    double high, low, disabled, expected;
  } cases[] = {
      {"limits above the span", true, false, 50.0, 40.0, 0.0, 10.0},
      {"limits below the span", true, false, -20.0, -30.0, 0.0, -10.0},
      {"slewing to a limit above the span", true, true, 50.0, 40.0, 0.0, 10.0},
      {"a disabled voltage above the span", false, false, 3.0, 2.0, 25.0, 10.0},
      {"limits that are no numbers", true, false, nan, nan, 0.5, 0.5},
  };
  c.current_command_slew_rate.value.set(0.3);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.current_command_slewing_enabled.value.set(k.slewing);
    c.high_current_command_voltage.value.set(k.high);
    c.low_current_command_voltage.value.set(k.low);
    c.disabled_current_command_voltage.value.set(k.disabled);
    setHalf(0xE0, k.active ? 1 : 0);
    c.command_output.value.set(0.0);
    // Three steps rather than one, so that a value which is right at first but drifts on later
    // steps fails too.
    for (int step = 0; step < 3; ++step) c.updateCurrentCommand();
    EXPECT_DOUBLE_EQ(c.command_output.value.get(), k.expected);
  }
}

// A points file whose command limits the VL70 cannot put out is not loaded.
TEST_F(LkuControllerTest, APointsFileWithLimitsOutsideTheOutputsSpanIsRefused) {
  // Either limit of any point can refuse the file. Points are counted from 0, so in the first case
  // the pair 50 and 40 is point 1.
  const struct {
    const char* name;
    std::vector<std::pair<float, float>> limits;
    int refused;  // the first point outside
  } cases[] = {
      {"50 V and 40 V", {{3.0f, 2.0f}, {50.0f, 40.0f}, {3.0f, 2.0f}}, 1},
      {"a low limit of -12 V", {{3.0f, -12.0f}}, 0},
      {"a high limit of 10.5 V", {{3.0f, 2.0f}, {3.0f, 2.0f}, {10.5f, 2.0f}}, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Set up before the load, since the refusal is logged while the points are being loaded.
    test::CapturedOutput log;
    loadPoints(k.limits, false);
    // A refusal is complete: no row stays behind, not even the good points ahead of the bad one,
    // the load state is 1 instead of the 2 of a successful load, and the points do not count as
    // valid.
    EXPECT_EQ(table().table.rowCount(), 0u);
    EXPECT_EQ(table().points_load_state.value.get(), 1);
    EXPECT_FALSE(controller().points_valid.isTrue());
    EXPECT_TRUE(log.contains("Error: " + controller().getPath() + " control points refused: point " +
                             std::to_string(k.refused) + " "))
        << log.text();
  }
  // The span's own ends are limits the output can give.
  loadPoints({{10.0f, -10.0f}, {3.0f, 2.0f}});
  EXPECT_EQ(table().points_load_state.value.get(), 2);
}

TEST_F(LkuControllerTest, APointChangeNotifiesTheFinishedRowOnly) {
  loadPoints(std::vector<std::pair<float, float>>(8, {3.0f, 2.0f}));
  attach();
  LKUController& c = controller();
  std::vector<std::uint32_t> notified;
  // The range includes its last row, so the rows are unfolded into single numbers and compared as
  // a list.
  auto subscription = table().table.rowsChanged.connect([&notified](RowRange range) {
    for (std::uint32_t row = range.first; row <= range.last; ++row) notified.push_back(row);
  });
  // The steps build on one another, as the row notified is the point seen before. Going from 5 to
  // 7 reports 5 and not the skipped 6; going from 7 back to 0 reports nothing, and 0 is then the
  // finished row when 1 is seen.
  const struct {
    std::uint32_t point;
    std::vector<std::uint32_t> rows;
  } steps[] = {
      {4, {}},   // the first point seen: no finished row yet
      {4, {}},   // unchanged
      {5, {4}},  // 4 finished
      {7, {5}},
      {0, {}},   // back to 0: a new session, nothing finished
      {1, {0}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.point);
    notified.clear();
    setWord(0xF4, step.point);
    c.followControlPoint();
    EXPECT_EQ(notified, step.rows);
    EXPECT_EQ(c.lastPointIndex(), static_cast<std::int32_t>(step.point));
  }
  // While the registers are locked the point is not read.
  c.lockRegisters();
  setWord(0xF4, 2);
  c.followControlPoint();
  EXPECT_EQ(c.lastPointIndex(), 1);
  c.unlockRegisters();
  // After a reset the next change notifies nothing.
  c.resetController();
  EXPECT_EQ(c.lastPointIndex(), -1);
  notified.clear();
  setWord(0xF4, 3);
  // Point 3 is treated as the first one seen, since the reset put the last point back to -1.
  // Without that, row 1 would be reported as finished in the new session.
  c.followControlPoint();
  EXPECT_TRUE(notified.empty());
  subscription();
}

TEST_F(LkuControllerTest, ThePointsLimitsFollowTheTableWhenEnabled) {
  loadPoints({{3.5f, 1.5f}, {2.8f, 2.2f}, {4.0f, 1.0f}});
  attach();
  LKUController& c = controller();
  // The point count in the block, taken from the three rows loaded. It bounds which points may be
  // looked up.
  ASSERT_EQ(word(0xDC), 3u);
  setWord(0xF4, 1);
  c.followControlPoint();
  // The table holds floats and the setting a double. 2.8f widened to double is about 2.79999995,
  // not 2.8, so the expected value takes the same way for an exact comparison.
  EXPECT_DOUBLE_EQ(c.high_current_command_voltage.value.get(), static_cast<double>(2.8f));
  EXPECT_DOUBLE_EQ(c.low_current_command_voltage.value.get(), static_cast<double>(2.2f));

  // At or beyond the point count the limits stay.
  for (std::uint32_t point : {3u, 9u}) {
    setWord(0xF4, point);
    c.followControlPoint();
    EXPECT_DOUBLE_EQ(c.high_current_command_voltage.value.get(), static_cast<double>(2.8f)) << point;
  }
  // Disabled: the configured values stay.
  c.control_point_command_enabled.value.set(false);
  c.high_current_command_voltage.value.set(3.0);
  c.low_current_command_voltage.value.set(2.001);
  setWord(0xF4, 0);
  c.followControlPoint();
  EXPECT_DOUBLE_EQ(c.high_current_command_voltage.value.get(), 3.0);
  EXPECT_DOUBLE_EQ(c.low_current_command_voltage.value.get(), 2.001);

  // An unchanged limit is not written again.
  c.control_point_command_enabled.value.set(true);
  setWord(0xF4, 2);
  c.followControlPoint();
  // Point 2 has been taken by the call above, which set the high limit to 4.0. The counter starts
  // after that, so it sees just the repeated call on the same point, which must not raise a
  // change.
  int writes = 0;
  c.high_current_command_voltage.get(EVENT_VALUE_CHANGED).connect([&writes] { ++writes; });
  c.followControlPoint();
  EXPECT_EQ(writes, 0);
  EXPECT_DOUBLE_EQ(c.high_current_command_voltage.value.get(), 4.0);
}

TEST_F(LkuControllerTest, AnEmptyTableIsNotFollowed) {
  attach();
  LKUController& c = controller();
  setWord(0xF4, 2);
  // The block claims five points while the table has no rows. The table's own content decides: the
  // point is not even remembered, so the last point stays at -1 and the configured 3 V remains.
  setWord(0xDC, 5);
  c.followControlPoint();
  EXPECT_EQ(c.lastPointIndex(), -1);
  EXPECT_DOUBLE_EQ(c.high_current_command_voltage.value.get(), 3.0);
}

TEST_F(LkuControllerTest, ALimitThatIsNotANumberIsNotTakenAndLoggedOncePerPoint) {
  loadPoints({{3.5f, 1.5f}, {2.8f, 2.2f}, {4.0f, 1.0f}});
  attach();
  LKUController& c = controller();
  setWord(0xF4, 0);
  c.followControlPoint();
  // The cells are spoiled after the load, with point 0 already taken, so 3.5 and 1.5 are the
  // limits to fall back on. In row 1 both are bad; in row 2 just the low one is.
  setCellFloat(1, 14, std::numeric_limits<float>::quiet_NaN());
  setCellFloat(1, 15, std::numeric_limits<float>::infinity());
  setCellFloat(2, 15, -std::numeric_limits<float>::infinity());
  test::CapturedOutput log;
  setWord(0xF4, 1);
  for (int i = 0; i < 5; ++i) c.followControlPoint();
  EXPECT_DOUBLE_EQ(c.high_current_command_voltage.value.get(), static_cast<double>(3.5f));
  EXPECT_DOUBLE_EQ(c.low_current_command_voltage.value.get(), static_cast<double>(1.5f));
  setWord(0xF4, 2);
  for (int i = 0; i < 5; ++i) c.followControlPoint();
  // The two limits are judged separately: point 2 has a good high limit, which is taken as 4.0,
  // while its low limit of minus infinity leaves the earlier 1.5 in place.
  EXPECT_DOUBLE_EQ(c.high_current_command_voltage.value.get(), static_cast<double>(4.0f));
  EXPECT_DOUBLE_EQ(c.low_current_command_voltage.value.get(), static_cast<double>(1.5f));
  int errors = 0;
  for (const std::string& message : log.messages()) errors += message.rfind("Error: ", 0) == 0;
  // Ten calls and three bad cells make two messages, one for each point. The comparison with rfind
  // at position 0 is true when the message begins with "Error: ", and counts as 1 in the sum.
  EXPECT_EQ(errors, 2);
  EXPECT_TRUE(log.contains("control point 1"));
  EXPECT_TRUE(log.contains("control point 2"));
}

TEST_F(LkuControllerTest, ARangeLoadWritesTheCommandOnceTheFirmwareReachedIt) {
  loadPoints(std::vector<std::pair<float, float>>(6, {3.0f, 2.0f}));
  attach();
  LKUController& c = controller();
  c.command_output.value.set(2.25);
  // Cells the file leaves empty read as not a number.
  // Beyond the points done: skipped entirely.
  setWord(0xF4, 2);
  c.loadControlPointRange(1, 3);
  // The range ends at row 3 and the firmware is at point 2, so nothing is written, not even rows 1
  // and 2, which it has already reached.
  for (std::uint32_t row = 0; row < 6; ++row) EXPECT_TRUE(std::isnan(cellFloat(row, 52))) << row;
  // Reached: each row of the range gets the command.
  setWord(0xF4, 3);
  c.loadControlPointRange(1, 3);
  EXPECT_TRUE(std::isnan(cellFloat(0, 52)));
  // 2.25 is exact in binary, so it passes through the float cell unchanged and can be compared for
  // equality. Rows 0 and 4, on either side of the range, stay empty.
  for (std::uint32_t row = 1; row <= 3; ++row) EXPECT_EQ(cellFloat(row, 52), 2.25f) << row;
  EXPECT_TRUE(std::isnan(cellFloat(4, 52)));
  // The table's focus moves to the last row of the range.
  EXPECT_EQ(table().table.config.focus_row.value.get(), 3u);
}

// A session on the stand-in: each finished point is reported and gets the
// command it ran with.
TEST_F(LkuControllerTest, APlayedSessionRecordsTheCommandOfEachFinishedPoint) {
  loadPoints({{3.0f, 2.0f}, {2.6f, 2.4f}, {3.0f, 2.0f}});
  activate();
  LKUController& c = controller();
  c.in_gate.digital.value.set(true);
  for (int ms = 0; ms < 40 && !c.isComplete(); ++ms) {
    c.followControlPoint();
    c.updateCurrentCommand();
    cycle();
  }
  // The loop ends as soon as the session is complete, before the last move of the point has been
  // followed, so one more call is needed to record it.
  c.followControlPoint();
  ASSERT_TRUE(c.isComplete());
  // The first two points have different limits but the same middle, (3 + 2) / 2 and (2.6 + 2.4) /
  // 2, so 2.5 is expected in both rows.
  EXPECT_EQ(cellFloat(0, 52), 2.5f);
  EXPECT_EQ(cellFloat(1, 52), 2.5f);
  EXPECT_EQ(c.stateText(), "completed");
}

TEST_F(LkuControllerTest, TheStateTextFollowsTheBlock) {
  attach();
  LKUController& c = controller();
  grantRoom(true, true);
  // The state half-word decides first: 1, 4, 2 and 3 give their text whatever the permits. In
  // state 0 the command tells the rest apart: 0 reads "paused", and 3 reads "ready" or, once the
  // room withholds its ready permit, "locked".
  const struct {
    std::uint16_t state;
    std::uint16_t command;
    bool room_grants;
    const char* text;
    const char* colour;
  } rows[] = {
      {1, 1, true, "dosing", "orange"},   {4, 1, true, "completed", "blue"}, {3, 2, true, "stopped", "red"},
      {2, 1, true, "stopped", "red"},     {0, 0, true, "paused", "blue"},    {0, 3, true, "ready", "green"},
      {0, 3, false, "locked", "gray"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    grantRoom(row.room_grants, true);
    setHalf(0xE0, row.state);
    setHalf(0x00, row.command);
    c.onEvaluate();
    EXPECT_EQ(c.stateText(), row.text);
    EXPECT_EQ(c.state.color.get(), row.colour);
  }
}

TEST_F(LkuControllerTest, TheLkuLineIsHighOnlyWhileActiveWithTheGateOn) {
  loadPoints(std::vector<std::pair<float, float>>(20, {3.0f, 2.0f}));
  LKUController& c = controller();
  GPIOModule::Channel& line = product->lku_output;
  // The LKU's named output and channel 8 of the second GPIO module are one object, which is why
  // bit 8 of the bank is read back below.
  ASSERT_EQ(&line, &product->gpio_2[8]);
  c.in_gate.digital.value.set(true);
  c.updateGateOutput();  // no block: not active
  EXPECT_FALSE(line.command.value.get());
  EXPECT_FALSE(bank2Output(8));
  activate();
  // The last case repeats the first, to show that the line rises again after it has been low. Both
  // the channel's command and the level in the simulated bank are checked, so a command that does
  // not reach the bank is noticed.
  const struct {
    bool active;
    int gate;
    bool high;
  } cases[] = {{true, 1, true}, {true, 0, false}, {false, 1, false}, {true, 1, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.active << " " << k.gate);
    setHalf(0xE0, k.active ? 1 : 0);
    c.in_gate.digital.value.set(k.gate == 1);
    c.updateGateOutput();
    EXPECT_TRUE(line.output_enable.value.get());
    EXPECT_EQ(line.command.value.get(), k.high);
    EXPECT_EQ(bank2Output(8), k.high);
  }
}

TEST_F(LkuControllerTest, TheRoomsCombinedPermitsGateTheStartAndStopTheSession) {
  loadPoints(std::vector<std::pair<float, float>>(20, {3.0f, 2.0f}));
  attach();
  LKUController& c = controller();
  cycle();
  // Never set: the ready permit is revoked and a start is refused.
  ASSERT_TRUE(product->map_manager.combined_start_permit.value.isUnset() ||
              !product->map_manager.combined_start_permit.value.get());
  EXPECT_TRUE(c.combined_ready_permit_interlock.isFault());
  EXPECT_FALSE(c.ready_permit.isGranted());
  c.start();
  cycle();
  EXPECT_EQ(half(0x00), 3u);
  EXPECT_TRUE(c.isIdle());

  // A permit explicitly set to false must refuse just as the unset one did. The stopping permit is
  // granted here, so the refusal comes from the ready permit alone.
  grantRoom(false, true);
  c.start();
  cycle();
  EXPECT_TRUE(c.isIdle());

  grantRoom(true, true);
  EXPECT_TRUE(c.combined_ready_permit_interlock.isNone());
  EXPECT_TRUE(c.ready_permit.isGranted());
  c.start();
  cycle(2);
  EXPECT_TRUE(c.isActive());

  // The room's stopping permit goes: the session stops.
  product->map_manager.combined_stop_permit.value.set(false);
  EXPECT_TRUE(c.combined_stop_permit_interlock.isFault());
  cycle(2);
  EXPECT_EQ(half(0x00), 2u);
  EXPECT_TRUE(c.isStopped());
  EXPECT_EQ(c.stateText(), "stopped");
}

TEST_F(LkuControllerTest, PauseIsNeverOfferedAndStopAlways) {
  loadPoints(std::vector<std::pair<float, float>>(20, {3.0f, 2.0f}));
  LKUController& c = controller();
  // The same four expectations in three situations: without an active session, during one, and
  // after a stop. The stop button stays usable throughout, so a stop can be requested whatever the
  // state.
  const auto check = [&c](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(c.pause_button.readonly.get());
    EXPECT_EQ(c.pause_button.color.get(), "gray");
    EXPECT_FALSE(c.stop_button.readonly.get());
    EXPECT_EQ(c.stop_button.color.get(), "red");
  };
  c.refreshButtons();
  check("no block");
  activate();
  c.refreshButtons();
  check("active");
  c.stop();
  cycle();
  check("stopped");
}

// The LKU's trigger and run inputs serve in_gate and in_point_start as PRU
// input 0: both masks are 1, written into the records of the block attached
// at the start, and the stand-in plays the lines into them.
TEST_F(LkuControllerTest, TheSignalsFollowTheLkusTriggerAndRunInputs) {
  LKUController& c = controller();
  c.in_gate.updateMask();
  c.in_point_start.updateMask();
  EXPECT_EQ(c.in_gate.r_mask.value.get(), 1u);
  EXPECT_EQ(c.in_point_start.r_mask.value.get(), 1u);
  // A slow evaluation works in both directions: it writes the masks out to the records and reads
  // the signal states back in. States put into the block by hand are therefore not visible in the
  // signals until this event is emitted.
  c.emit(EVENT_COMPONENT_EVALUATE_SLOW);
  EXPECT_EQ(word(0xFC), 1u);   // the masks, written into the records
  EXPECT_EQ(word(0x114), 1u);
  // The current state lies 4 bytes into a signal's record, after the mask. The record of in_gate
  // starts at 0xFC and that of in_point_start at 0x114, 24 bytes further on.
  setWord(0xFC + 4, 1);
  c.emit(EVENT_COMPONENT_EVALUATE_SLOW);
  EXPECT_EQ(c.in_gate.current_state.value.get(), 1u);
  EXPECT_TRUE(c.in_gate.digital.isTrue());
  setWord(0xFC + 4, 0);
  c.emit(EVENT_COMPONENT_EVALUATE_SLOW);
  EXPECT_TRUE(c.in_gate.digital.isFalse());

  // Played by the stand-in from the trigger line (gpio2/11) and the run
  // line (gpio2/9).
  setBank2Line(11, true);
  cycle();
  EXPECT_TRUE(c.in_gate.digital.isTrue());
  // Both signals use mask 1, so this checks that they are still fed from different lines: raising
  // the trigger must not show up as a run signal.
  EXPECT_FALSE(c.in_point_start.digital.isTrue());
  setBank2Line(11, false);
  setBank2Line(9, true);
  cycle(2);
  EXPECT_TRUE(c.in_gate.digital.isFalse());
  EXPECT_EQ(c.in_gate.previous_state.value.get(), 0u);
  EXPECT_EQ(c.in_point_start.current_state.value.get(), 1u);
  EXPECT_TRUE(c.in_point_start.digital.isTrue());
  // The output records are bound as well.
  EXPECT_FALSE(c.out_point_started.current_state.isUnset());
  EXPECT_FALSE(c.out_point_done.current_state.isUnset());
}

TEST_F(LkuControllerTest, ThePageShowsTheBeamCurrentControlAndTheManager) {
  LKUController& c = controller();
  HTML page("div");
  c.renderHook(page);
  std::string text;
  page.write(text, "'");
  const auto at = [&text](const std::string& needle) { return text.find(needle); };
  // Asserted before any order is checked, because npos is the largest size_t: if the second
  // heading were missing, every "comes before it" comparison below would pass.
  ASSERT_NE(at("Beam Current Control"), std::string::npos);
  ASSERT_NE(at("Controllers Manager"), std::string::npos);
  EXPECT_NE(at("flash"), std::string::npos);
  EXPECT_NE(at("code-block"), std::string::npos);
  // Moves along the page with the loop: each control must come after the one before it, starting
  // from the heading, which fixes the whole order and not merely the presence of the controls.
  std::size_t previous = at("Beam Current Control");
  for (const IOBase* io : std::initializer_list<const IOBase*>{
           &c.command_output, &c.control_point_command_enabled, &c.current_command_gating_enabled,
           &c.current_command_slewing_enabled, &c.disabled_current_command_voltage, &c.low_current_command_voltage,
           &c.high_current_command_voltage, &c.current_command_slew_rate}) {
    // The closing quote belongs to the search text, so that a longer path beginning with the same
    // characters does not match.
    const std::size_t here = at("path='" + io->getPath() + "'");
    ASSERT_NE(here, std::string::npos) << io->getName();
    EXPECT_GT(here, previous) << io->getName();
    EXPECT_LT(here, at("Controllers Manager")) << io->getName();
    previous = here;
  }
  EXPECT_LT(at("<hr"), at("path='" + c.control_point_command_enabled.getPath() + "'"));
  const LKUMapManager& manager = product->map_manager;
  EXPECT_LT(at("Controllers Manager"), at("combined_start_permit"));
  EXPECT_LT(at("Controllers Manager"), at(manager.device_vz5_client.getPath()));
  EXPECT_LT(at(manager.device_vz5_client.getPath()), at(manager.signal_test.getPath()));
}

}  // namespace
