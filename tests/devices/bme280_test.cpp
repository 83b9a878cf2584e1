/*
 * Checks the BME280 driver from two sides: its integer compensation formulas on a bare object with
 * known calibration words, and its polling against a chip model attached at 0x76 of a simulated
 * bus. The driver is subclassed so that a test moves its steady clock by hand and long waits
 * shrink. A device test sets the model's targets, calls open() to bring the bus up and step() to
 * let the driver work, then compares the published fields with the targets or the logged transfers
 * with expected bytes.
 */
#include "devices/BME280.h"

#include <gtest/gtest.h>

#include <cmath>

#include "devices/SimulatedI2C.h"
#include "formats/HTML.h"
#include "sim/BME280Chip.h"
#include "support/CapturedOutput.h"

namespace {

using Kind = sim::I2CTransfer::Kind;
using Bytes = std::vector<std::uint8_t>;

// The steady clock and the waits under the test's hand.
class QuickBME280 : public BME280 {
 public:
  using BME280::BME280;
  // Starts at the real time and then moves only through advance(), so the retry interval does not
  // depend on how fast the test runs.
  SteadyClock::time_point now = SteadyClock::now();
  void advance(double seconds) {
    // A floating-point duration does not convert implicitly to an integral one, hence the explicit
    // cast, which truncates to whole clock ticks.
    now += std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
  }

 protected:
  SteadyClock::time_point steadyNow() const override { return now; }
  // Waits of 10 ms and more shrink to 2 ms, while shorter ones keep their length: 100 becomes 2, 5
  // stays 5.
  void pause(std::uint32_t ms) override { xtime::sleep_ms(ms >= 10 ? 2 : ms); }
};

// The driver gets no address here and relies on its default, which ChildrenAndPlots pins to 0x76.
// The chip is attached before a test calls open(), because the driver makes its first
// identification attempt as soon as the bus is ready.
struct Sensor : test::SimulatedI2C {
  std::shared_ptr<sim::BME280Chip> chip = std::make_shared<sim::BME280Chip>();
  QuickBME280 sensor{test::named(&bus, "environment")};
  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(0x76, chip);
  }
  // Picks the writes to the three settings registers out of the log, in bus order. The length test
  // drops one-byte register selections, and the register test drops the soft reset to 0xE0, which
  // is two bytes long as well.
  std::vector<Bytes> settingsWrites() {
    std::vector<Bytes> out;
    for (auto& t : transfersTo(0x76))
      if (t.kind == Kind::send && t.data.size() == 2 && (t.data[0] == 0xF2 || t.data[0] == 0xF4 || t.data[0] == 0xF5))
        out.push_back(t.data);
    return out;
  }
};

// Only the temperature and pressure words are set, so humidity is not computed here.
TEST(BME280Compensation, WorkedExampleOfTheDataSheet) {
  BME280 sensor(test::named("sensor"));
  BME280::Calibration c;
  c.T1 = 27504, c.T2 = 26435, c.T3 = -1000;
  c.P1 = 36477, c.P2 = -10685, c.P3 = 3024, c.P4 = 2855, c.P5 = 140, c.P6 = -7, c.P7 = 15500, c.P8 = -14600,
  c.P9 = 6000;
  sensor.setCalibration(c);
  // Temperature has to be converted first: it leaves the t_fine value that the pressure formula
  // takes besides its raw reading.
  EXPECT_NEAR(sensor.compensateTemperature(519888), 25.08, 1e-9);
  // The data sheet's 128422 comes from an arithmetic shift of a negative
  // intermediate; dividing toward zero gives one step more.
  EXPECT_EQ(sensor.tFine(), 128423);
  EXPECT_NEAR(sensor.compensatePressure(415148), 25767236 / 256.0, 0.02);  // 100653.27 Pa
}

// The driver and the model share one set of calibration words and raw readings, so a difference
// can come only from the arithmetic. The temperature tolerance of 0.011 is just above one
// hundredth of a degree.
TEST(BME280Compensation, IntegerFormulasFollowTheFloatingPointOnes) {
  BME280 sensor(test::named("sensor"));
  sim::BME280Chip chip;
  const auto& m = chip.calibration();
  // Positional initialisation: the words must stand in the order in which Calibration declares its
  // fields, or they land in the wrong coefficients without a compile error.
  BME280::Calibration c{m.T1, m.T2, m.T3, m.P1, m.P2, m.P3, m.P4, m.P5, m.P6, m.P7, m.P8, m.P9,
                        m.H1, m.H2, m.H3, m.H4, m.H5, m.H6};
  sensor.setCalibration(c);
  for (double celsius : {-10.0, 5.0, 22.5, 40.0}) {
    chip.setTargets(celsius, 95000, 55);
    double t_fine = 0;
    const auto raw_t = static_cast<std::int32_t>(chip.rawTemperature());
    // Fills t_fine, which the model's pressure and humidity formulas take as an argument below.
    // The driver keeps its own from the call on the next line, so temperature leads in both.
    const double expected_t = chip.compensateTemperature(raw_t, t_fine);
    EXPECT_NEAR(sensor.compensateTemperature(raw_t), expected_t, 0.011) << celsius;
    const auto raw_p = static_cast<std::int32_t>(chip.rawPressure());
    EXPECT_NEAR(sensor.compensatePressure(raw_p), chip.compensatePressure(raw_p, t_fine), 0.5) << celsius;
    const auto raw_h = static_cast<std::int32_t>(chip.rawHumidity());
    EXPECT_NEAR(sensor.compensateHumidity(raw_h), chip.compensateHumidity(raw_h, t_fine), 0.01) << celsius;
  }
}

TEST_F(Sensor, EndToEndOnTheModel) {
  chip->setTargets(22.5, 101325, 40);
  open();
  ASSERT_TRUE(sensor.ready.value.get());
  step();
  EXPECT_NEAR(sensor.temperature.value.get(), 22.5, 0.02);
  // The target is in pascals and the field in hundreds of pascals: 101325 becomes 1013.25.
  EXPECT_NEAR(sensor.pressure.value.get(), 1013.25, 0.02);
  EXPECT_NEAR(sensor.humidity.value.get(), 40.0, 0.02);

  // Stamped and notified on every poll, also when unchanged.
  int notified = 0;
  // Connected after the first poll, so the count covers the second one alone.
  sensor.temperature.get(EVENT_VALUE_CHANGED).connect([&] { ++notified; });
  const auto stamp = sensor.temperature.value.timestamp();
  tick();
  step();
  EXPECT_EQ(notified, 1);
  EXPECT_GT(sensor.temperature.value.timestamp(), stamp);
}

// Each change of a setting rewrites the whole group: 0xF4 is cleared first, then come 0xF2 and
// 0xF5, and 0xF4 is written last with the mode. The chip applies a new 0xF2 only after a write to
// 0xF4, so that order matters.
TEST_F(Sensor, SettingsWrites) {
  open();
  // The ready-time writes with the default selections.
  EXPECT_EQ(settingsWrites(), (std::vector<Bytes>{{0xF4, 0x00}, {0xF2, 0x05}, {0xF5, 0x10}, {0xF4, 0xB7}}));
  simulated().clearTransfers();
  sensor.sampling_mode.value.set("none");
  // Drops the writes caused by the sampling change, leaving those of the mode change alone.
  simulated().clearTransfers();
  sensor.operation_mode.value.set("force");
  EXPECT_EQ(settingsWrites(), (std::vector<Bytes>{{0xF4, 0x00}, {0xF2, 0x00}, {0xF5, 0x10}, {0xF4, 0x01}}));
  struct Case {
    const char* standby;
    std::uint8_t t_sb;
  };
  // The codes do not rise with the period, so each case names its own. For "62.5" the byte is 1 <<
  // 5 | 4 << 2 = 0x30, for "10" it is 6 << 5 | 4 << 2 = 0xD0.
  for (const Case& c : {Case{"10", 6}, Case{"62.5", 1}, Case{"1000", 5}}) {
    simulated().clearTransfers();
    sensor.standby_period.value.set(c.standby);
    auto writes = settingsWrites();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[2], (Bytes{0xF5, static_cast<std::uint8_t>(c.t_sb << 5 | 4 << 2)})) << c.standby;
  }
  // The forced mode chosen before the loop survives the standby changes, although each of them
  // cleared 0xF4 on its way.
  EXPECT_EQ(chip->reg(0xF4), 0x01);
}

TEST_F(Sensor, OtherChipIsRetriedEveryTwoSeconds) {
  chip->setId(0x58);
  open();
  EXPECT_FALSE(sensor.ready.value.get());
  auto resets = [&] {
    int n = 0;
    for (auto& t : transfersTo(0x76)) n += t.kind == Kind::send && t.data == Bytes{0xE0, 0xB6};
    return n;
  };
  // Counts the selections of the id register. The log is not cleared in this test, so the counts
  // are totals since the bus opened.
  auto id_reads = [&] {
    int n = 0;
    for (auto& t : transfersTo(0x76)) n += t.kind == Kind::send && t.data == Bytes{0xD0};
    return n;
  };
  EXPECT_EQ(id_reads(), 1);  // the ready event's attempt
  // 1.5 s after the first attempt is too early for another. The next advance makes it 2.5 s, which
  // allows exactly one: the second step() finds the interval started anew.
  sensor.advance(1.5);
  step();
  EXPECT_EQ(id_reads(), 1);
  sensor.advance(1.0);
  step();
  step();
  EXPECT_EQ(id_reads(), 2);
  // A chip with a foreign id is left alone: the soft reset is sent only once the id matches.
  EXPECT_EQ(resets(), 0);
  chip->setId(0x60);
  sensor.advance(2.1);
  step();
  EXPECT_TRUE(sensor.ready.value.get());
}

// A sensor that answers its id but refuses the soft reset.
class ResetRefusingChip : public sim::BME280Chip {
 public:
  bool write(const std::uint8_t* data, std::size_t length, bool stop) override {
    // The length is checked before the first byte is looked at, so an empty write goes on to the
    // model.
    if (length >= 1 && data[0] == 0xE0) return false;
    return sim::BME280Chip::write(data, length, stop);
  }
};

TEST_F(Sensor, UnacknowledgedResetIsLogged) {
  // SetUp has already put the ordinary chip at this address, so it has to make room first.
  simulated().detach(0x76);
  simulated().attach(0x76, std::make_shared<ResetRefusingChip>());
  test::CapturedOutput out;
  open();
  EXPECT_FALSE(sensor.ready.value.get());
  const std::string text = out.text();
  EXPECT_EQ(test::log_messages(text), std::vector<std::string>{"Error: Reset BME280 error"});
  // The extracted messages carry no source position, so the raw text is searched for it.
  EXPECT_NE(text.find("bme280.cpp:"), std::string::npos);
}

// With the temperature measurement skipped, the field turns NaN but the previous t_fine stays in
// use. As the targets are unchanged, the pressure must come out the same.
TEST_F(Sensor, SkippedTemperatureKeepsTFine) {
  chip->setTargets(22.5, 101325, 40);
  open();
  step();
  const std::int32_t t_fine = sensor.tFine();
  const double pressure = sensor.pressure.value.get();
  chip->setSkipTemperature(true);
  step();
  EXPECT_TRUE(std::isnan(sensor.temperature.value.get()));
  EXPECT_EQ(sensor.tFine(), t_fine);
  EXPECT_NEAR(sensor.pressure.value.get(), pressure, 1e-9);
}

TEST_F(Sensor, RemovedChipKeepsTheLastReadingsAndRetries) {
  chip->setTargets(22.5, 101325, 40);
  open();
  step();
  const double celsius = sensor.temperature.value.get();
  const auto stamp = sensor.temperature.value.timestamp();
  int ready_changes = 0;
  sensor.ready.get(EVENT_VALUE_CHANGED).connect([&] { ++ready_changes; });
  chip->setNoAnswer(true);
  tick();
  step();
  step();
  EXPECT_FALSE(sensor.ready.value.get());
  // Two polls without an answer make one change: ready falls at the first and is not raised and
  // dropped again by the second.
  EXPECT_EQ(ready_changes, 1);
  EXPECT_EQ(sensor.temperature.value.get(), celsius);
  EXPECT_EQ(sensor.temperature.value.timestamp(), stamp);
  EXPECT_FALSE(sensor.connected.value.get());
  chip->setNoAnswer(false);
  sensor.advance(2.5);
  step();
  EXPECT_TRUE(sensor.ready.value.get());
}

TEST_F(Sensor, StatusTable) {
  chip->setTargets(22.5, 101325, 40);
  open();
  step();
  sensor.onEvaluate();
  EXPECT_EQ(sensor.state.value.get(), "ready");
  EXPECT_EQ(sensor.state.color.get(), "green");

  sensor.enabled.value.set(false);
  sensor.onEvaluate();
  EXPECT_EQ(sensor.state.value.get(), "disabled");
  EXPECT_EQ(sensor.state.color.get(), "gray");
  sensor.enabled.value.set(true);
  // Set by hand, without touching the bus, to show that the state follows the field.
  sensor.connected.value.set(false);
  sensor.onEvaluate();
  EXPECT_EQ(sensor.state.value.get(), "disconnected");
  EXPECT_EQ(sensor.state.color.get(), "red");
  step();

  // The temperature interlock, enabled, with a short condition time.
  sensor.temperature_range_interlock.condition_time.value.set(0.05);
  sensor.temperature_range_interlock.enabled.value.set(true);
  // 35 degrees lies outside the interlock's default range, which the test leaves as it is.
  chip->setTargets(35, 101325, 40);
  step();
  root.evaluate();
  EXPECT_TRUE(test::wait_until([&] {
    xtime::cached_ns.fetch_add(10000000);  // 10 ms of the fields' clock
    root.evaluate();
    sensor.onEvaluate();
    return sensor.state.value.get() == "fault";
  }));
  EXPECT_EQ(sensor.state.color.get(), "red");
}

TEST_F(Sensor, ChildrenAndPlots) {
  start();
  EXPECT_EQ(sensor.address.value.get(), 0x76);
  EXPECT_EQ(sensor.temperature.units.get(), "°C");
  EXPECT_FALSE(sensor.temperature_range_interlock.enabled.value.get());
  EXPECT_EQ(sensor.temperature_range_interlock.lower_limit.value.get(), 5.0);
  EXPECT_EQ(sensor.pressure_range_interlock.upper_limit.value.get(), 1200.0);
  EXPECT_TRUE(sensor.humidity_range_interlock.lower_limit.value.isUnset());
  EXPECT_EQ(sensor.standby_period.options().size(), 8u);
  HTML row("div");
  sensor.renderSensorPlotsHTML(row);
  // Stops the test before child() is called with an index that does not exist.
  ASSERT_EQ(row.childCount(), 3u);
  EXPECT_EQ(*row.child(1).attribute("right-axis-label-text"), "Sensor Pressure");
  EXPECT_EQ(*row.child(2).attribute("right-axis-domain-max"), "50.0");
  EXPECT_EQ(*row.child(0).attribute("group"), "sensors");
  HTML links("div");
  sensor.renderLinksHTML(links);
  EXPECT_EQ(*links.child(0).attribute("path"), sensor.getPath() + "/sensor-plots");
}

}  // namespace
