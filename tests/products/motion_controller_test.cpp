// The scanning-magnet controller on a ZEK5 board of the simulated machine:
// its block in PRU shared RAM at 808, PRU0 running the motion stand-in on
// manual time, the amplifier input on the converter's "channel_4" and the
// field input on "channel_5". Conversions, timing and start registers, the
// loading and read-back of the table's points, the interlocks, and whole
// sessions played by the stand-in.

#include "products/MotionController.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Zek5Board.h"
#include "core/member.h"
#include "devices/AnalogInIO.h"
#include "formats/HTML.h"
#include "devices/FrontendIO.h"
#include "sim/HallProbeHead.h"
#include "sim/I2CBus.h"
#include "sim/MotionFirmware.h"
#include "support/CapturedOutput.h"
#include "std/unit_table.h"

namespace {

constexpr std::uint32_t kMotionBlockOffset = 808;

// The 32 columns, 8 and 9 in seconds.
std::string motion_map_xml() {
  std::string xml = "<system device=\"zek5\"><map>";
  const std::vector<std::string>& names = MotionController::columnNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool integer = i < 2 || i == 12 || (i >= 13 && i <= 22);
    xml += "<column name=\"" + names[i] + "\" type=\"" + (integer ? "integer" : "float") + "\"";
    if (i == 8 || i == 9) xml += " unit=\"s\"";
    xml += "/>";
  }
  return xml + "</map></system>";
}

struct MotionPoint {
  double ax, ay, ax_min, ax_max, ay_min, ay_max, tx, ty, fx, fy;
};

struct MotionControllerTest : test::Zek5Board {
  std::unique_ptr<MotionController> controller;

  void SetUp() override {
    test::Zek5Board::SetUp();
    test::install_stub_firmware(device, {"rz6_pru0"});
  }
  void TearDown() override {
    test::stop_and_destroy(controller);
    test::Zek5Board::TearDown();
  }

  // `before_init` adds the parts that must exist before the start passes.
  void makeMotion(bool attach = true, const std::function<void()>& before_init = {}) {
    VTree tree;
    tree.setParent(&root);
    tree.set("name", "zek5");
    tree.set("pruss/pru0/install/value", "rz6_pru0");
    test::stop_and_destroy(product);
    product = std::make_unique<ZEK5>(tree);
    controller = std::make_unique<MotionController>(member::tree(product.get(), "motion_controller"), root.admin,
                                                    product->control_point_table, adc().channels[3],
                                                    adc().channels[4]);
    if (before_init) before_init();
    product->init();
    if (attach) controller->attachRegisters(motionBlock());
  }
  std::uint8_t* motionBlock() { return product->pruss.shared_ram.load() + kMotionBlockOffset; }
  std::uint32_t word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(motionBlock() + offset)).load();
  }
  void setWord(std::uint32_t offset, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(motionBlock() + offset)).store(value);
  }
  void setState(std::uint16_t state) {
    std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(motionBlock() + 0xE0)).store(state);
  }
  ControlPointTable& table() { return product->control_point_table; }
  std::uint32_t cell(std::uint32_t row, std::uint32_t column) { return table().table.cell(row, column); }
  float cellFloat(std::uint32_t row, std::uint32_t column) { return std::bit_cast<float>(cell(row, column)); }

  void loadPoints(const std::vector<MotionPoint>& points) {
    device.write("/root/config/control/control_point_config.xml", motion_map_xml());
    table().loadFileXML();
    ASSERT_EQ(table().configuration_load_state.value.get(), 2);
    std::string csv;
    const std::vector<std::string>& names = MotionController::columnNames();
    for (std::size_t i = 0; i < 13; ++i) csv += (i ? "," : "") + names[i];
    csv += "\n";
    int spot = 1;
    for (const MotionPoint& p : points) {
      char line[512];
      std::snprintf(line, sizeof line, "%d,0,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,0\n", spot++, p.ax, p.ay, p.ax_min,
                    p.ax_max, p.ay_min, p.ay_max, p.tx, p.ty, p.fx, p.fy);
      csv += line;
    }
    device.write("/root/config/control/control_points.csv", csv);
    table().loadPoints();
    ASSERT_TRUE(table().hasRows());
  }

  // One millisecond of the machine, then the control loop's slow work and
  // the table's report of the rows the firmware finished.
  void cycle() {
    simulated->advance(1);
    table().table.writeToFile();
    controller->emit(EVENT_COMPONENT_EVALUATE_SLOW);
    controller->evaluate();
    controller->updateOutputs();
  }
  bool cycleUntil(const std::function<bool()>& condition, int limit = 400) {
    for (int i = 0; i < limit; ++i) {
      if (condition()) return true;
      cycle();
    }
    return condition();
  }
  sim::MotionFirmware& motionFirmware() {
    auto* pruss = static_cast<sim::PruSubsystem*>(simulated->memory().block("pruss")->model());
    return *std::static_pointer_cast<sim::MotionFirmware>(pruss->firmware(0));
  }
};

TEST_F(MotionControllerTest, ChildrenInterlocksAndColumns) {
  makeMotion();
  MotionController& c = *controller;
  EXPECT_EQ(c.icon.get(), "move");
  EXPECT_EQ(c.move_done_state.label.get(), "Move Done State");
  EXPECT_TRUE(c.completed_sent.readonly.get());
  EXPECT_EQ(c.slew_step_delay.units.get(), "us");
  EXPECT_EQ(c.point_time_minimum.permissions.get(), "prescription");
  EXPECT_EQ(c.point_time_minimum.store.get(), "prescription");
  EXPECT_EQ(c.amplifier_x_limit_interlock.detail.get(), "The amplifier X readback must be within sefe range");
  for (RangeInterlockIO* range : {&c.amplifier_x_limit_interlock, &c.amplifier_y_limit_interlock,
                                  &c.amplifier_x_timeout_limit_interlock, &c.amplifier_y_timeout_limit_interlock}) {
    EXPECT_EQ(range->getParent(), &c.stopping_permit) << range->getName();
    EXPECT_FALSE(range->enabled_evaluation.value.get());
    EXPECT_TRUE(range->pru_enabled.value.get());
    EXPECT_FALSE(range->pru_state.hidden.get());
    EXPECT_TRUE(range->lower_limit.readonly.get());
    EXPECT_EQ(range->upper_limit.permissions.get(), "");
  }
  EXPECT_TRUE(c.amplifier_x_limit_interlock.enabled.value.get());
  EXPECT_FALSE(c.amplifier_y_timeout_limit_interlock.enabled.value.get());
  EXPECT_EQ(c.amplifier_y_timeout_limit_interlock.upper_limit.units.get(), "ms");
  EXPECT_EQ(c.field_y_limit_interlock.getParent(), &c.stopping_permit);
  EXPECT_DOUBLE_EQ(c.field_y_limit_interlock.tolerance_limit.value.get(), 3.0);
  EXPECT_EQ(c.field_y_limit_interlock.tolerance_limit.permissions.get(), "");
  EXPECT_NE(c.findChild("out_dose_enable"), nullptr);

  // The names went into the table once; the same list again signals nothing.
  EXPECT_EQ(table().ordered_column_names.value.get(), MotionController::columnNames());
  int changes = 0;
  table().ordered_column_names.get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  c.defineColumns();
  EXPECT_EQ(changes, 0);
  table().ordered_column_names.value.set(std::vector<std::string>{"spot_no"});
  c.defineColumns();
  EXPECT_EQ(changes, 2);

  HTML page;
  c.renderContentHTML(page);
  std::string html;
  page.write(html, "\"");
  EXPECT_NE(html.find("Motion Control"), std::string::npos);
  EXPECT_LT(html.find("Motion Control"), html.find("Motion Flags"));
}

TEST_F(MotionControllerTest, TimingRegistersInTicks) {
  makeMotion();
  MotionController& c = *controller;
  c.delta_time.value.set(33.33);
  c.point_time_minimum.value.set(20.0);
  c.point_time_minimum.value.set(10.0);
  EXPECT_EQ(word(0x0FC), 300u);
  EXPECT_EQ(word(0x100), 30u);
  EXPECT_NEAR(c.secondsToTicks(0.05), 1500.15, 0.01);
  EXPECT_NEAR(c.ticksToSeconds(300), 0.009999, 1e-6);
  c.delta_time.value.set(0.0);
  c.writeTimingRegisters();
  EXPECT_EQ(word(0x0FC), 0u);
  EXPECT_EQ(word(0x100), 0u);
  EXPECT_EQ(c.secondsToTicks(1.0), 0.0);
  // Locked registers are not written.
  c.delta_time.value.set(33.33);
  c.lockRegisters();
  c.writeTimingRegisters();
  EXPECT_EQ(word(0x0FC), 0u);
  c.unlockRegisters();
}

TEST_F(MotionControllerTest, AmplifierTargetCodes) {
  struct Case {
    double volts;
    std::uint16_t code;
  };
  for (const Case& k : {Case{10.0, 32767}, Case{-10.0, 0x8001}, Case{1.5, 4915}, Case{0.0, 0}, Case{12.0, 32767},
                        Case{-12.0, 0x8001}, Case{NAN, 0}, Case{INFINITY, 32767}})
    EXPECT_EQ(MotionController::targetCode(k.volts), k.code) << k.volts;
}

TEST_F(MotionControllerTest, StartWritesStartCodesFromIdleOnly) {
  makeMotion();
  MotionController& c = *controller;
  c.amplifier_x_target.value.set(1.5);
  c.amplifier_y_target.value.set(-10.0);
  setState(0);
  c.start();
  EXPECT_EQ(word(0x134), 4915u);
  EXPECT_EQ(word(0x138), 0x8001u);
  // A resume from pause leaves the timing registers as they are.
  setState(1);
  c.pause();
  c.amplifier_x_target.value.set(2.0);
  setWord(0x0FC, 77);
  c.start();
  EXPECT_EQ(word(0x134), 4915u);
  EXPECT_EQ(word(0x0FC), 77u);

  loadPoints({{1, 1, 0.9, 1.1, 0.9, 1.1, 0.05, 0.05, 10, 10}});
  setState(0);
  c.start();
  EXPECT_EQ(word(0x134), 0u);
  EXPECT_EQ(word(0x138), 0u);
}

TEST_F(MotionControllerTest, LoadingPointsWritesTheirCodes) {
  makeMotion();
  MotionController& c = *controller;
  c.delta_time.value.set(10.0);
  loadPoints({{1.5, -12, -1, 1, -2, 2, 0.05, 0.002, 100, -50}});
  EXPECT_EQ(cell(0, 13), 4915u);
  EXPECT_EQ(cell(0, 14), 0x8001u) << "saturated, not wrapped";
  const double gain = adc().channels[3].raw_gain.value.get();
  ASSERT_GT(gain, 0.0);
  EXPECT_EQ(static_cast<std::int32_t>(cell(0, 15)), static_cast<std::int32_t>(-1.0f / gain * 256.0));
  EXPECT_EQ(static_cast<std::int32_t>(cell(0, 18)), static_cast<std::int32_t>(2.0f / gain * 256.0));
  EXPECT_EQ(cell(0, 19), 5000u);
  EXPECT_EQ(cell(0, 20), 200u);
  EXPECT_EQ(static_cast<std::int32_t>(cell(0, 21)), static_cast<std::int32_t>(c.fieldToCode(100.0) * 256.0));
  EXPECT_EQ(static_cast<std::int32_t>(cell(0, 22)), static_cast<std::int32_t>(c.fieldToCode(-50.0) * 256.0));
}

TEST_F(MotionControllerTest, AnInputWithoutAFactorGivesNoCodesAndOneErrorPerLoad) {
  makeMotion();
  adc().channels[3].raw_gain.value.set(0.0);
  std::vector<std::string> messages;
  {
    test::CapturedOutput output;
    loadPoints({{1, 1, 0.5, 1.5, 0.5, 1.5, 0.05, 0.05, 10, 10}, {2, 2, 1.5, 2.5, 1.5, 2.5, 0.05, 0.05, 20, 20}});
    messages = output.messages();
  }
  int errors = 0;
  for (const std::string& message : messages)
    if (message.find("Error: ") != std::string::npos && message.find("/zek5/adc/channel_4") != std::string::npos)
      ++errors;
  EXPECT_EQ(errors, 1);
  for (std::uint32_t row = 0; row < 2; ++row)
    for (std::uint32_t column = 15; column <= 18; ++column) EXPECT_EQ(cell(row, column), 0u) << row << " " << column;
  // The DAC targets and the field codes do not depend on that input.
  EXPECT_EQ(cell(1, 13), 6553u);
  EXPECT_NE(cell(1, 21), 0u);
}

TEST_F(MotionControllerTest, FieldConversionsRoundTripInEveryLookupUnit) {
  makeMotion(false);
  MotionController& c = *controller;
  for (const char* units : {"G", "mT"}) {
    adc().channels[4].lut_units.value.set(units);
    EXPECT_NEAR(c.codeToField(c.fieldToCode(1234.5)), 1234.5, 1e-6) << units;
  }
  // 1234.5 G are 123.45 mT.
  EXPECT_NEAR(c.fieldToCode(1234.5) / adc().channels[4].codesPerUnit(), 123.45, 1e-9);
  // A gain of 0 gives no code and no division.
  adc().channels[3].raw_gain.value.set(0.0);
  EXPECT_EQ(c.amplifierVoltsToCode(1.0), 0.0);
  EXPECT_EQ(c.amplifierCodeToVolts(100.0), 0.0);
}

TEST_F(MotionControllerTest, RangeReadBackWaitsForTheFirmware) {
  makeMotion();
  MotionController& c = *controller;
  c.delta_time.value.set(100.0);
  std::vector<MotionPoint> points(10, MotionPoint{1, 2, 0, 2, 0, 3, 1, 1, 10, 20});
  loadPoints(points);
  for (std::uint32_t row = 0; row < 10; ++row) {
    table().table.setCell(row, 23, static_cast<std::uint32_t>(static_cast<std::int32_t>(c.fieldToCode(12.0) * 256)));
    table().table.setCell(row, 24, static_cast<std::uint32_t>(static_cast<std::int32_t>(c.fieldToCode(17.0) * 256)));
    table().table.setCell(row, 27, static_cast<std::uint32_t>(static_cast<std::int32_t>(c.amplifierVoltsToCode(1.25) * 256)));
    table().table.setCell(row, 28, static_cast<std::uint32_t>(static_cast<std::int32_t>(c.amplifierVoltsToCode(-0.5) * 256)));
    table().table.setCell(row, 31, 250);
  }
  setWord(0x0F4, 8);
  c.loadControlPointRange(0, 9);
  EXPECT_EQ(cell(9, 31), 250u) << "not finished yet";
  setWord(0x0F4, 9);
  c.loadControlPointRange(0, 9);
  for (std::uint32_t row : {0u, 9u}) {
    // Within the truncation of the field code.
    EXPECT_NEAR(cellFloat(row, 23), 12.0, 0.03);
    EXPECT_NEAR(cellFloat(row, 24), 17.0, 0.03);
    EXPECT_NEAR(cellFloat(row, 25), 2.0, 0.03);
    EXPECT_NEAR(cellFloat(row, 26), -3.0, 0.03);
    EXPECT_NEAR(cellFloat(row, 27), 1.25, 1e-3);
    EXPECT_NEAR(cellFloat(row, 28), -0.5, 1e-3);
    EXPECT_NEAR(cellFloat(row, 29), 0.25, 1e-3);
    EXPECT_NEAR(cellFloat(row, 30), -2.5, 1e-3);
    EXPECT_NEAR(cellFloat(row, 31), 25.0, 1e-4);
  }
}

TEST_F(MotionControllerTest, CurrentPointReachesItsIOs) {
  makeMotion();
  MotionController& c = *controller;
  loadPoints({{1, 2, 0.5, 1.5, 1.5, 2.5, 0.05, 0.1, 100, 200}, {3, 4, 2.5, 3.5, 3.5, 4.5, 0.2, 0.3, 300, 400}});
  c.updateCurrentPoint();
  EXPECT_DOUBLE_EQ(c.amplifier_y_target.value.get(), 2.0);
  EXPECT_DOUBLE_EQ(c.field_x_target.value.get(), 100.0);
  EXPECT_DOUBLE_EQ(c.amplifier_x_limit_interlock.lower_limit.value.get(), 0.5);
  EXPECT_DOUBLE_EQ(c.amplifier_y_limit_interlock.upper_limit.value.get(), 2.5);
  EXPECT_NEAR(c.amplifier_x_timeout_limit_interlock.lower_limit.value.get(), 50.0, 1e-4);
  EXPECT_NEAR(c.amplifier_x_timeout_limit_interlock.upper_limit.value.get(), 50.0, 1e-4);
  EXPECT_NEAR(c.amplifier_y_timeout_limit_interlock.upper_limit.value.get(), 100.0, 1e-4);
  // A finished session's index is past the last row: the last row shows.
  c.control_point_index.value.set(2);
  c.updateCurrentPoint();
  EXPECT_DOUBLE_EQ(c.field_y_target.value.get(), 400.0);
}

TEST_F(MotionControllerTest, FieldToleranceStopsTheSessionAndResetClearsEveryFault) {
  makeMotion();
  MotionController& c = *controller;
  c.field_x_target.value.set(100.0);
  // A zero word is no measurement.
  setWord(0x14C, 0);
  c.readRegisters();
  EXPECT_TRUE(c.field_x_limit_interlock.value.isUnset());
  setWord(0x14C, static_cast<std::uint32_t>(static_cast<std::int32_t>(c.fieldToCode(110.0) * 256)));
  // A running session: started from idle, the firmware active.
  setState(0);
  c.start();
  ASSERT_TRUE(c.isStartCommanded());
  setState(1);
  ASSERT_TRUE(c.stopping_permit.value.get());
  c.emit(EVENT_COMPONENT_EVALUATE_SLOW);
  EXPECT_NEAR(c.field_x_readback.value.get(), 110.0, 0.01);
  EXPECT_TRUE(c.field_x_limit_interlock.isFault());
  EXPECT_FALSE(c.stopping_permit.value.get());
  // The revoked permit stopped the session: the stop command, and the
  // firmware's stopped state shows as such.
  EXPECT_EQ(c.pru_command_state.value.get(), 2);
  EXPECT_TRUE(c.isStopCommanded());
  setState(3);
  c.evaluate();
  EXPECT_EQ(c.stateText(), "stopped");

  c.amplifier_x_limit_interlock.setConditionState(1);
  setWord(0x14C, 0);
  setState(3);
  c.resetController();
  for (InterlockIO* interlock : {static_cast<InterlockIO*>(&c.amplifier_x_limit_interlock),
                                 static_cast<InterlockIO*>(&c.field_x_limit_interlock)})
    EXPECT_FALSE(interlock->isFault()) << interlock->getName();
}

// --- sessions played by the stand-in ----------------------------------------------------------

struct MotionSessionTest : MotionControllerTest {
  void prepare(const std::function<void()>& before_init = {}) {
    makeMotion(true, before_init);
    MotionController& c = *controller;
    const double period_us = motionFirmware().controller() ? 1e6 / adc().conversion_frequency.value.get() : 0;
    ASSERT_GT(period_us, 0.0);
    c.delta_time.value.set(period_us);
    c.slew_step_delay.value.set(2 * period_us);
    c.point_time_minimum.value.set(period_us * 20 / 1000.0);
    ASSERT_TRUE(cycleUntil([&] { return c.isIdle(); }));
  }
};

TEST_F(MotionSessionTest, ThreePointsPlayToCompletion) {
  prepare();
  MotionController& c = *controller;
  loadPoints({{1.5, -1.0, 1.4, 1.6, -1.1, -0.9, 0, 0, 0, 0},
              {-2.0, 0.5, -2.1, -1.9, 0.4, 0.6, 0, 0, 0, 0},
              {0.25, 3.0, 0.15, 0.35, 2.9, 3.1, 0, 0, 0, 0}});
  c.start();
  ASSERT_TRUE(cycleUntil([&] { return c.isComplete(); })) << word(0x0F4);
  EXPECT_EQ(word(0x0F4), 3u);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "completed"; }));
  const double targets[3][2] = {{1.5, -1.0}, {-2.0, 0.5}, {0.25, 3.0}};
  for (std::uint32_t row = 0; row < 3; ++row) {
    // Converted to volts within a code or two of the converter.
    EXPECT_NEAR(cellFloat(row, 27), targets[row][0], 0.1) << row;
    EXPECT_NEAR(cellFloat(row, 28), targets[row][1], 0.1) << row;
    EXPECT_NEAR(cellFloat(row, 29), cellFloat(row, 27) - targets[row][0], 1e-5);
    // At least the minimum point time of 20 ticks, in milliseconds.
    EXPECT_GE(cellFloat(row, 31), 20 * c.delta_time.value.get() / 1000.0 - 1e-6) << row;
    EXPECT_TRUE(std::isfinite(cellFloat(row, 23)));
  }
  // The slew words counted ticks: 3.0 V from 0.5 V in 512-code steps every 2 ticks.
  EXPECT_GT(word(0x158), 0u);
  EXPECT_NEAR(c.amplifier_y_readback.value.get(), 3.0, 0.1);
  EXPECT_TRUE(c.completed_sent.value.get());
  EXPECT_EQ(motionFirmware().outputCode(1), 9830);
}

TEST_F(MotionSessionTest, ATimedOutPointFaultsItsRecord) {
  prepare();
  MotionController& c = *controller;
  // X aims at 2 V, but its window lies elsewhere: 10 ticks and it times out.
  c.delta_time.value.set(1e6 / adc().conversion_frequency.value.get());
  loadPoints({{2.0, 0.0, 5.0, 6.0, -0.1, 0.1, 10.5 * c.delta_time.value.get() * 1e-6, 0, 0, 0}});
  ASSERT_EQ(cell(0, 19), 10u);
  c.start();
  ASSERT_TRUE(cycleUntil([&] { return word(0x194) != 0; }));
  EXPECT_EQ(word(0x194) & 0xFFFF, 1u);
  EXPECT_GE(word(0x194 + 16), 1u);
  c.readRegisters();
  EXPECT_EQ(c.amplifier_x_timeout_limit_interlock.pru_state.value.get(), 1);
  EXPECT_EQ(c.amplifier_y_timeout_limit_interlock.pru_state.value.get(), 0);
}

TEST_F(MotionSessionTest, AnEmptyTableSlewsToTheStartCodes) {
  prepare();
  MotionController& c = *controller;
  c.amplifier_x_target.value.set(1.0);
  c.start();
  ASSERT_TRUE(cycleUntil([&] { return c.isComplete(); }));
  EXPECT_EQ(motionFirmware().outputCode(0), 3276);
  c.resetController();
  ASSERT_TRUE(cycleUntil([&] { return c.isIdle(); }));
  EXPECT_EQ(word(0x0E4), 0u);
}

// --- the magnet, the Hall probes and the field inputs' calibration --------------------------

// Probe A on the field input ("zek5/in5"), probe B on input 1, each reading
// the field the magnet model makes on its axis.
constexpr const char* kMotionProbesDocument = R"({"hall probes": [
  {"name": "probe_a", "bus": "/dev/i2c2", "field": "magnet/field_x", "hall output": "zek5/in5",
   "temperature output": "probe_a/temperature_sensor"},
  {"name": "probe_b", "bus": "/dev/i2c1", "field": "magnet/field_y", "hall output": "zek5/in1",
   "temperature output": "probe_b/temperature_sensor"}]})";

// The whole chain: amplifier codes, the magnet's gauss per volt, the probes'
// Hall volts, the converter's codes and the field inputs' lookup tables in
// gauss, as the magnetometer calibrates them from its probes (a range whose
// transducer is the probe's 1x sensitivity).
struct MotionMachineTest : MotionSessionTest {
  std::unique_ptr<INAFrontendIO> field_ranges[2];

  void SetUp() override {
    MotionSessionTest::SetUp();
    sim::configure_hall_probes(simulated.machine(), kMotionProbesDocument);
    // Both probes at their 1x gain (the expander's output bit 0 low), as the
    // magnetometer sets them for its widest range.
    for (const char* bus : {"/dev/i2c2", "/dev/i2c1"}) {
      const std::shared_ptr<sim::I2CChip> expander =
          simulated->i2cBus(bus)->chip(sim::HallProbeHead::kExpanderAddress);
      ASSERT_NE(expander, nullptr) << bus;
      const std::uint8_t output_low[2] = {1, 0};
      ASSERT_TRUE(expander->write(output_low, 2, true)) << bus;
    }
  }
  void TearDown() override {
    // The ranges go after the stop and before the board, as a product's
    // members do.
    test::stop_and_destroy(controller);
    if (product && product->isInitialized()) product->stop();
    root.async.stop();
    root.async.join();
    for (auto& range : field_ranges) range.reset();
    product.reset();
    test::ClockedTest::TearDown();
  }
  AnalogInIO& fieldInput(unsigned axis) { return adc().channels[axis == 0 ? 4 : 0]; }

  void prepareCalibrated() {
    prepare([this] {
      for (unsigned axis = 0; axis < 2; ++axis)
        field_ranges[axis] =
            std::make_unique<INAFrontendIO>(VTree(&fieldInput(axis).frontend).set("name", "0"), fieldInput(axis));
    });
    for (unsigned axis = 0; axis < 2; ++axis) {
      AnalogInIO& input = fieldInput(axis);
      field_ranges[axis]->setTransducerTransfer(
          [](double volts) { return volts * sim::HallProbeHead::kGaussPerVolt1x; }, "G");
      input.frontend.value.set("0");
      input.lut_units.value.set("G");
      input.refreshLookupTable();
    }
  }
};

TEST_F(MotionMachineTest, PointsPlayToCompletedWithResultsInGaussVoltsAndMilliseconds) {
  prepareCalibrated();
  MotionController& c = *controller;
  // Held for 5 ms: slow evaluations judge each settled field against its target.
  c.point_time_minimum.value.set(5.0);
  // The magnet's default 1000 G per volt: each field target is its amplifier target in kG.
  loadPoints({{1.5, -1.0, 1.4, 1.6, -1.1, -0.9, 0.05, 0.05, 1500, -1000},
              {-2.0, 0.5, -2.1, -1.9, 0.4, 0.6, 0.05, 0.05, -2000, 500},
              {0.25, 3.0, 0.15, 0.35, 2.9, 3.1, 0.05, 0.05, 250, 3000}});
  c.start();
  // The live field readback, while a point is held, in gauss near its target.
  bool field_seen = false;
  ASSERT_TRUE(cycleUntil([&] {
    const double readback = c.field_y_readback.value.get();
    if (readback != 0 && std::fabs(readback - c.field_y_target.value.get()) < 3.0) field_seen = true;
    return c.isComplete() && c.stateText() == "completed";
  })) << c.stateText() << " " << word(0x0F4);
  EXPECT_EQ(word(0x0F4), 3u);
  EXPECT_FALSE(c.field_x_limit_interlock.isFault());
  EXPECT_FALSE(c.field_y_limit_interlock.isFault());
  const double targets[3][4] = {{1.5, -1.0, 1500, -1000}, {-2.0, 0.5, -2000, 500}, {0.25, 3.0, 250, 3000}};
  for (std::uint32_t row = 0; row < 3; ++row) {
    // Gauss within the tolerance of 3 G, not the probes' volts.
    EXPECT_NEAR(cellFloat(row, 23), targets[row][2], 3.0) << row;
    EXPECT_NEAR(cellFloat(row, 24), targets[row][3], 3.0) << row;
    EXPECT_NEAR(cellFloat(row, 25), cellFloat(row, 23) - targets[row][2], 1e-3) << row;
    EXPECT_NEAR(cellFloat(row, 26), cellFloat(row, 24) - targets[row][3], 1e-3) << row;
    EXPECT_NEAR(cellFloat(row, 27), targets[row][0], 0.01) << row;
    EXPECT_NEAR(cellFloat(row, 28), targets[row][1], 0.01) << row;
    EXPECT_GE(cellFloat(row, 31), 5.0 - 1e-3) << row;
    EXPECT_LT(cellFloat(row, 31), 100.0) << row;
  }
  EXPECT_TRUE(field_seen);
  EXPECT_NEAR(c.amplifier_x_readback.value.get(), 0.25, 0.01);
}

TEST_F(MotionMachineTest, AFieldOffItsTargetStopsTheSession) {
  prepareCalibrated();
  MotionController& c = *controller;
  // Held for 20 ms: slow evaluations see the settled field before the point ends.
  c.point_time_minimum.value.set(20.0);
  // The magnet makes 1500 G where the point expects 1600 G: 6 % off, past the tolerance of 3 %.
  loadPoints({{1.5, 0.0, 1.4, 1.6, -0.1, 0.1, 0.05, 0.05, 1600, 0}, {2.0, 0.0, 1.9, 2.1, -0.1, 0.1, 0.05, 0.05, 2000, 0}});
  c.start();
  ASSERT_TRUE(cycleUntil([&] { return c.isStopped() && c.stateText() == "stopped"; })) << c.stateText();
  EXPECT_TRUE(c.field_x_limit_interlock.isFault())
      << c.field_x_readback.value.get() << " " << word(0x15C) << " " << word(0x178) << " " << word(0x194) << " "
      << word(0x1B0) << " " << c.amplifier_x_readback.value.get();
  EXPECT_FALSE(c.stopping_permit.value.get());
  EXPECT_EQ(c.pru_command_state.value.get(), 2);
  EXPECT_EQ(word(0x0F4), 0u) << "the second point was never played";
  c.resetController();
  ASSERT_TRUE(cycleUntil([&] { return c.isIdle(); }));
  EXPECT_FALSE(c.field_x_limit_interlock.isFault());
  EXPECT_TRUE(c.stopping_permit.value.get());
}

TEST(MotionMagnet, SettingsFromTheMachineDocument) {
  const sim::motion::Magnet magnet = sim::motion::Magnet::fromDocument(
      R"({"motion magnet": {"gauss_per_volt_x": 250, "divider": 0.5, "field_y": "probe_b/field"}})");
  EXPECT_DOUBLE_EQ(magnet.gauss_per_volt_x, 250.0);
  EXPECT_DOUBLE_EQ(magnet.gauss_per_volt_y, 1000.0);
  EXPECT_DOUBLE_EQ(magnet.divider, 0.5);
  EXPECT_EQ(magnet.field_y, "probe_b/field");
  EXPECT_EQ(sim::motion::Magnet::fromDocument("").amplifier_x, "zek5/in4");
}

}  // namespace
