/*
 * Runs the BQ34Z100 driver against a fuel gauge model at bus address 85. One fixture drops the
 * driver's waits and covers polling, data flash writes and the gauge's float format; the other
 * turns the waits into simulated time, so that calibration runs at once and its duration can still
 * be measured. Both open the bus and clear the transfer log in SetUp, so a test sees only the
 * traffic it causes. Results are read from the model's blocks and control words as well as from
 * the driver's fields.
 */
#include "devices/BQ34Z100.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "devices/SimulatedI2C.h"
#include "sim/BatteryChips.h"
#include "support/CapturedOutput.h"

namespace {

using Kind = sim::I2CTransfer::Kind;
using Bytes = std::vector<std::uint8_t>;

// Waits return at once and move no clock. Sequences that measure time use ClockedBQ34Z100 further
// down.
class QuickBQ34Z100 : public BQ34Z100 {
 public:
  using BQ34Z100::BQ34Z100;

 protected:
  void pause(std::uint32_t) override {}
};

struct Gauge : test::SimulatedI2C {
  std::shared_ptr<sim::BQ34Z100Chip> chip = std::make_shared<sim::BQ34Z100Chip>();
  // The address is given as decimal text and must match the number passed to attach() in SetUp.
  QuickBQ34Z100 gauge{test::named(&bus, "gauge").set("address/value", "85")};
  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(85, chip);
    open();
    simulated().clearTransfers();
  }
  void poll() { gauge.poll(); }
  // Two-byte sends are a register and one data byte. One-byte register selections and three-byte
  // control writes are left out.
  std::vector<Bytes> twoByteSends() {
    std::vector<Bytes> out;
    for (auto& t : transfersTo(85))
      if (t.kind == Kind::send && t.data.size() == 2) out.push_back(t.data);
    return out;
  }
};

TEST_F(Gauge, PollDerivesTheStateOfCharge) {
  bool registered = false;  // the poll runs every 1000 ms at priority 5
  // The two lists run in parallel, so period and priority must match at the same index.
  for (std::size_t i = 0; i < root.routine_periods.size(); ++i)
    registered |= root.routine_periods[i] == 1000 && root.routine_priorities[i] == 5;
  EXPECT_TRUE(registered);
  struct Case {
    double millivolts, milliamps;
    double state;
  };
  // The charge is linear in the voltage, with 0 at 11200 mV and 100 at 16800 mV: (14000 - 11200) /
  // 56 = 50. It is not clamped below, so 10000 mV gives -1200 / 56, about -21.43.
  for (const Case& c : {Case{14000, 0, 50}, Case{16800, 12, 100}, Case{10000, -200, -1200.0 / 56.0}}) {
    chip->setVoltage(c.millivolts);
    chip->setCurrent(c.milliamps);
    poll();
    EXPECT_EQ(gauge.measured_voltage.value.get(), c.millivolts);
    EXPECT_EQ(gauge.measured_current.value.get(), c.milliamps);
    EXPECT_NEAR(gauge.state_of_battery.value.get(), c.state, 1e-9);
  }
  EXPECT_NEAR(gauge.state_of_battery.value.get(), -21.43, 0.01);

  // A failed poll publishes nothing; a sequence's spinning button skips it.
  chip->setVoltage(15000);
  chip->setNoAnswer(true);
  poll();
  EXPECT_EQ(gauge.measured_voltage.value.get(), 10000.0);
  EXPECT_FALSE(gauge.connected.value.get());
  chip->setNoAnswer(false);
  gauge.start_button.spinning.value.set(true);
  poll();
  EXPECT_EQ(gauge.measured_voltage.value.get(), 10000.0);
  gauge.start_button.spinning.value.set(false);
  poll();
  EXPECT_EQ(gauge.measured_voltage.value.get(), 15000.0);
}

// A block write selects the subclass and block, writes the changed bytes into the window that
// starts at register 0x40, and ends with the checksum at 0x60. 2500 is 0x09C4, high byte first:
// registers 0x48 and 0x49 are bytes 8 and 9 of the block, 0x4B and 0x4C bytes 11 and 12.
TEST_F(Gauge, DesignCapacityGoesToTheDataFlashAndIsReadBack) {
  gauge.design_capacity.value.set(2500);
  auto sends = twoByteSends();
  // The unseal key's control writes are three bytes; the block selection
  // and the data writes two.
  const std::vector<Bytes> expected_start = {{0x61, 0x00}, {0x3E, 48}, {0x3F, 0},
                                             {0x46, 0x00}, {0x47, 0x00}, {0x48, 0x09},
                                             {0x49, 0xC4}, {0x4B, 0x09}, {0x4C, 0xC4}};
  // One more than the expected start, so that the checksum at index 9 can be read.
  ASSERT_GE(sends.size(), expected_start.size() + 1);
  EXPECT_EQ(std::vector<Bytes>(sends.begin(), sends.begin() + 9), expected_start);
  EXPECT_EQ(sends[9][0], 0x60);  // the checksum
  auto block = chip->block(48);
  EXPECT_EQ(block[8], 0x09);
  EXPECT_EQ(block[12], 0xC4);
  EXPECT_TRUE(gauge.design_capacity_readback.value.get());
  auto controls = chip->controls();
  EXPECT_NE(std::find(controls.begin(), controls.end(), 0x0041), controls.end());  // the commit's RESET

  // With the log cleared, an empty one shows that an unchanged value causes no transfer at all,
  // not even a read.
  simulated().clearTransfers();
  gauge.design_capacity.value.set(2500);  // the value it holds
  EXPECT_TRUE(transfersTo(85).empty());

  gauge.number_of_cells.value.set(4);
  // Byte 7 of subclass 64, which the window shows at register 0x40 + 7 = 0x47, as looked for
  // below.
  EXPECT_EQ(chip->block(64)[7], 4);
  EXPECT_TRUE(gauge.number_of_cells_readback.value.get());
  bool found = false;
  for (auto& bytes : twoByteSends()) found |= bytes == Bytes{0x47, 0x04};
  EXPECT_TRUE(found);
}

// A block is changed on the basis of what was read, so without that read there is nothing valid to
// write back. None of the two-byte sends may touch the data window or the checksum, registers 0x40
// to 0x60, and the readback flag stays down.
TEST_F(Gauge, FailedBlockReadWritesNothing) {
  chip->setNoAnswer(true);
  gauge.q_max.value.set(1500);
  chip->setNoAnswer(false);
  for (auto& bytes : twoByteSends()) EXPECT_FALSE(bytes[0] >= 0x40 && bytes[0] <= 0x60) << int(bytes[0]);
  EXPECT_FALSE(gauge.q_max_readback.value.get());
}

// The switch is bit 3 of the first byte of subclass 64. Both directions are tested, since code
// that only sets the bit would pass the first two steps.
TEST_F(Gauge, ExternalDividerSwitchSetsAndClearsItsBit) {
  gauge.enable_external_voltage.value.set(false);
  EXPECT_EQ(chip->block(64)[0] & 0x08, 0);
  gauge.enable_external_voltage.value.set(true);
  EXPECT_EQ(chip->block(64)[0] & 0x08, 0x08);
  gauge.enable_external_voltage.value.set(false);
  EXPECT_EQ(chip->block(64)[0] & 0x08, 0);
}

TEST(GaugeFloat, EncodingTable) {
  using Four = std::array<std::uint8_t, 4>;
  // The first byte is the exponent plus 128, the other three a fraction from 0.5 up to 1 whose
  // leading bit gives way to the sign. 0.4768 = 0.9536 x 2^-1, so the exponent byte is 127 and the
  // fraction 0xF41F21 is stored as 0x741F21.
  EXPECT_EQ(BQ34Z100::encodeFloat(0.4768), (Four{0x7F, 0x74, 0x1F, 0x21}));
  EXPECT_EQ(BQ34Z100::encodeFloat(567744.56), (Four{0x94, 0x0A, 0x9C, 0x08}));
  // The fraction is cut, not rounded: 567744.56 x 16 = 9083912.96 keeps 9083912, and dividing by
  // 16 gives 567744.5.
  EXPECT_EQ(BQ34Z100::decodeFloat(Four{0x94, 0x0A, 0x9C, 0x08}), 567744.5);
  auto negative = BQ34Z100::encodeFloat(-3.25);
  EXPECT_NE(negative[1] & 0x80, 0);
  for (double value : {0.4768, 567744.56, -3.25, 1.0, 123.456e-3}) {
    const double back = BQ34Z100::decodeFloat(BQ34Z100::encodeFloat(value));
    // Cutting a 24-bit fraction of at least 0.5 loses less than 2^-23 of the value.
    EXPECT_NEAR(back, value, std::fabs(value) * std::ldexp(1.0, -23)) << value;
  }
}

TEST_F(Gauge, TheUnsealKeyNeverLeavesInTheClear) {
  HTML page("div");
  gauge.unseal_key.renderPreviewHTML(page);
  std::vector<std::string> values;
  // A std::function, because the lambda calls itself by name to reach elements at any depth. An
  // element without the attribute yields null and is passed over.
  std::function<void(const HTML&)> walk = [&](const HTML& element) {
    if (const std::string* value = element.attribute("value")) values.push_back(*value);
    for (std::size_t i = 0; i < element.childCount(); ++i) walk(element.child(i));
  };
  walk(page);
  for (const auto& value : values) EXPECT_EQ(value.find("3C5A971E"), std::string::npos);
  EXPECT_TRUE(gauge.unseal_key.hidden.get());
}

// The gauge on the sim clock: its waits advance the machine's manual time and
// its 5 s loops read it, so a sequence of half a minute runs at once.
class ClockedBQ34Z100 : public BQ34Z100 {
 public:
  ClockedBQ34Z100(const VTree& tree, sim::Machine& machine) : BQ34Z100(tree), machine_(machine) {}
  // The sequence thread calls the overrides below and uses machine_, so it must have ended before
  // this part of the object is gone.
  ~ClockedBQ34Z100() override { joinSequence(); }

 protected:
  // Simulated time moves only as far as the driver waits, which ends its timed loops without real
  // delay.
  void pause(std::uint32_t ms) override { machine_.advance(ms); }
  std::uint64_t clockMs() override { return machine_.nowNs() / 1000000; }

 private:
  sim::Machine& machine_;
};

struct Calibration : test::SimulatedI2C {
  std::shared_ptr<sim::BQ34Z100Chip> chip = std::make_shared<sim::BQ34Z100Chip>();
  ClockedBQ34Z100 gauge{test::named(&bus, "gauge").set("address/value", "85"), board.machine()};
  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(85, chip);
    open();
    simulated().clearTransfers();
  }
  // Flash words are stored high byte first: 0x13, 0x88 reads as 5000.
  static std::uint16_t word(const std::vector<std::uint8_t>& block, std::size_t at) {
    return static_cast<std::uint16_t>(block[at] << 8 | block[at + 1]);
  }
  // The caller keeps from + count within the block, as nothing is checked here.
  std::vector<std::uint8_t> bytes(std::uint8_t subclass, std::size_t from, std::size_t count) {
    auto block = chip->block(subclass);
    return std::vector<std::uint8_t>(block.begin() + from, block.begin() + from + count);
  }
  std::size_t count(const Bytes& sent) {
    std::size_t n = 0;
    for (auto& t : transfersTo(85)) n += t.kind == Kind::send && t.data == sent;
    return n;
  }
};

TEST_F(Calibration, DividerScalesToTheAppliedVoltage) {
  chip->setVoltage(4000);
  const std::uint64_t before = board->nowNs();
  ASSERT_TRUE(gauge.calibrateVoltageDivider(5000, 1));
  // The unsigned factor matters: 2500000000 ns does not fit a 32-bit signed int.
  EXPECT_GE(board->nowNs() - before, 50u * 50 * 1000000);  // 50 samples 50 ms apart
  // The stored divider is scaled by applied over measured voltage: 5000 x 5000 / 4000 = 6250.
  EXPECT_EQ(word(chip->block(104), 14), 6250);
  EXPECT_EQ(bytes(68, 0, 2), (Bytes{0x08, 0xC0}));  // 1 x 14000000 / 6250 = 2240
  std::uint16_t reading = 0;
  ASSERT_TRUE(gauge.readStandard(0x08, 2, reading));
  EXPECT_EQ(reading, 5000);  // converged

  // Unsteady samples write nothing.
  chip->setBlock(104, std::vector<std::uint8_t>{0x7F, 0x74, 0x1F, 0x21, 0x94, 0x0A, 0x9C, 0x08, 0, 0, 0, 0, 0, 0,
                                                0x13, 0x88});
  chip->setBlock(68, {});
  chip->setNoise(150, 0);
  simulated().clearTransfers();
  EXPECT_FALSE(gauge.calibrateVoltageDivider(5000, 1));
  EXPECT_EQ(word(chip->block(104), 14), 5000);
  EXPECT_EQ(bytes(68, 0, 2), (Bytes{0, 0}));
  EXPECT_EQ(count({0x60}), 0u);
  for (auto& t : transfersTo(85)) EXPECT_FALSE(t.kind == Kind::send && t.data.size() == 2 && t.data[0] == 0x60);

  // A failed sample ends the step the same way; a mean of 0 logs.
  chip->setNoise(0, 0);
  simulated().transferFaults().failNext(1);
  EXPECT_FALSE(gauge.calibrateVoltageDivider(5000, 1));
  EXPECT_EQ(word(chip->block(104), 14), 5000);
  // The mean is the divisor of the scaling, so a zero reading has to end the step before the
  // division.
  chip->setVoltage(0);
  test::CapturedOutput out;
  EXPECT_FALSE(gauge.calibrateVoltageDivider(5000, 1));
  EXPECT_EQ(word(chip->block(104), 14), 5000);
  ASSERT_EQ(out.messages().size(), 1u);
  EXPECT_EQ(out.messages()[0].rfind("Error: ", 0), 0u);
}

TEST_F(Calibration, OffsetsRunInCalibrationMode) {
  EXPECT_TRUE(gauge.calibrateCCOffset());
  EXPECT_TRUE(gauge.calibrateBoardOffset());
  const auto controls = chip->controls();
  // Gives the index of the first such control at or after from. Controls that occur more than
  // once, such as leaving the mode, are searched from cc on to find the one that follows the
  // offset step. A code that was not sent yields the length of the list.
  auto position = [&](std::uint16_t code, std::size_t from = 0) {
    return std::find(controls.begin() + from, controls.end(), code) - controls.begin();
  };
  const auto cc = position(0x000A);
  EXPECT_LT(position(0x0081), cc);                    // entered first
  EXPECT_LT(cc, position(0x000B));                    // saved
  EXPECT_LT(position(0x000B), position(0x0080, cc));  // then left
  EXPECT_LT(position(0x0080, cc), position(0x0041, cc));
  EXPECT_LT(cc, position(0x0009));

  // A gauge that never enters calibration mode: every wait ends after 5 s.
  chip->setNoAnswer(true);
  const std::uint64_t before = board->nowNs();
  EXPECT_FALSE(gauge.calibrateCCOffset());
  const std::uint64_t spent_ms = (board->nowNs() - before) / 1000000;
  // Four waits of 5 s make at least 20000 ms. The upper bound of 25500 ms leaves room for the last
  // pause of each loop and the fixed waits between them.
  EXPECT_GE(spent_ms, 4 * 5000u);
  EXPECT_LE(spent_ms, 4 * 5500u + 3000 + 500);
}

TEST_F(Calibration, GainConvergesToTheAppliedCurrent) {
  chip->setSenseGain(0.5);
  chip->setCurrent(1000);
  std::uint16_t raw = 0;
  ASSERT_TRUE(gauge.readStandard(0x10, 2, raw));
  // The stored gain of 0.4768 against the model's 0.5 makes 1000 read as 953.6, rounded to 954.
  // Scaling by 1000 / 954 gives about 0.4998, which then reads as 1000.
  EXPECT_EQ(raw, 954);
  ASSERT_TRUE(gauge.calibrateGainDelta(1000));
  const auto stored = bytes(104, 0, 4);
  // Exact equality: the field holds what the flash bytes decode to, not the number before
  // encoding.
  EXPECT_EQ(gauge.cc_gain.value.get(), BQ34Z100::decodeFloat({stored[0], stored[1], stored[2], stored[3]}));
  EXPECT_NEAR(gauge.cc_gain.value.get(), 0.4768 * 1000 / 954, 1e-6);
  EXPECT_NEAR(gauge.cc_delta.value.get(), 567744.56 * 1000 / 954, 0.1);
  ASSERT_TRUE(gauge.readStandard(0x10, 2, raw));
  EXPECT_EQ(static_cast<std::int16_t>(raw), 1000);
}

TEST_F(Calibration, ResetRestoresTheDefaults) {
  // Foreign gains in bytes 0 to 7 and a divider of 5000 at byte 14. The reset must replace the
  // former, while the divider ends at 5000.
  chip->setBlock(104, std::vector<std::uint8_t>{0x80, 0x10, 0, 0, 0x90, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0x88});
  chip->setVoltage(5000);
  gauge.q_max.value.set(1500);
  simulated().clearTransfers();
  gauge.resetCalibration();
  EXPECT_EQ(bytes(104, 0, 8), (Bytes{0x7F, 0x74, 0x1F, 0x21, 0x94, 0x0A, 0x9C, 0x08}));
  EXPECT_NEAR(gauge.cc_gain.value.get(), 0.4768, 1e-6);
  EXPECT_NEAR(gauge.cc_delta.value.get(), 567744.56, 0.1);
  EXPECT_EQ(word(chip->block(104), 14), 5000);
  EXPECT_EQ(word(chip->block(82), 0), 1000);  // q_max changed back and was written
  EXPECT_TRUE(gauge.q_max_readback.value.get());
  // Subclass 48 is not even selected, because setting a field to the value it holds starts no
  // write.
  EXPECT_EQ(count({0x3E, 48}), 0u);  // design capacity and energy held their values
  EXPECT_FALSE(gauge.reset_button.spinning.value.get());
}

TEST_F(Calibration, StartButtonRunsTheSequenceOnItsOwnThread) {
  chip->setVoltage(5000);
  chip->setCurrent(0);
  // Publishes 5000 and 0 before the chip changes to 6000 and 100. The polls during the sequence
  // must keep showing the old pair.
  gauge.poll();
  chip->setVoltage(6000);
  gauge.current_applied.value.set(100);
  chip->setCurrent(100);
  gauge.start_button.value.set(true);
  EXPECT_TRUE(gauge.sequenceRunning());
  EXPECT_FALSE(gauge.startSequence(&BQ34Z100::resetCalibration));  // one at a time
  while (gauge.sequenceRunning()) {
    gauge.poll();
    EXPECT_EQ(gauge.measured_voltage.value.get(), 5000.0);
    EXPECT_EQ(gauge.measured_current.value.get(), 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Waits for the thread to end before the results it wrote are examined.
  gauge.joinSequence();
  EXPECT_FALSE(gauge.start_button.spinning.value.get());
  for (const DigitalIO* readback : {&gauge.design_capacity_readback, &gauge.q_max_readback,
                                    &gauge.design_energy_readback, &gauge.number_of_cells_readback})
    EXPECT_TRUE(readback->value.get()) << readback->getName();
  // Integer division gives 4166. The cut fraction makes the gauge read slightly under 5000, hence
  // the tolerance of 1 below.
  EXPECT_EQ(word(chip->block(104), 14), 5000u * 5000 / 6000);
  gauge.poll();
  EXPECT_NEAR(gauge.measured_voltage.value.get(), 5000.0, 1.0);
  EXPECT_EQ(gauge.measured_current.value.get(), 100.0);
}

}  // namespace
