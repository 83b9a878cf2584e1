#include "devices/BQ34Z100.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "devices/SimulatedI2C.h"
#include "sim/BatteryChips.h"

namespace {

using Kind = sim::I2CTransfer::Kind;
using Bytes = std::vector<std::uint8_t>;

class QuickBQ34Z100 : public BQ34Z100 {
 public:
  using BQ34Z100::BQ34Z100;

 protected:
  void pause(std::uint32_t) override {}
};

struct Gauge : test::SimulatedI2C {
  std::shared_ptr<sim::BQ34Z100Chip> chip = std::make_shared<sim::BQ34Z100Chip>();
  QuickBQ34Z100 gauge{test::named(&bus, "gauge").set("address/value", "85")};
  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(85, chip);
    open();
    simulated().clearTransfers();
  }
  void poll() { gauge.poll(); }
  std::vector<Bytes> twoByteSends() {
    std::vector<Bytes> out;
    for (auto& t : transfersTo(85))
      if (t.kind == Kind::send && t.data.size() == 2) out.push_back(t.data);
    return out;
  }
};

TEST_F(Gauge, PollDerivesTheStateOfCharge) {
  bool registered = false;  // the poll runs every 1000 ms at priority 5
  for (std::size_t i = 0; i < root.routine_periods.size(); ++i)
    registered |= root.routine_periods[i] == 1000 && root.routine_priorities[i] == 5;
  EXPECT_TRUE(registered);
  struct Case {
    double millivolts, milliamps;
    double state;
  };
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

TEST_F(Gauge, DesignCapacityGoesToTheDataFlashAndIsReadBack) {
  gauge.design_capacity.value.set(2500);
  auto sends = twoByteSends();
  // The unseal key's control writes are three bytes; the block selection
  // and the data writes two.
  const std::vector<Bytes> expected_start = {{0x61, 0x00}, {0x3E, 48}, {0x3F, 0},
                                             {0x46, 0x00}, {0x47, 0x00}, {0x48, 0x09},
                                             {0x49, 0xC4}, {0x4B, 0x09}, {0x4C, 0xC4}};
  ASSERT_GE(sends.size(), expected_start.size() + 1);
  EXPECT_EQ(std::vector<Bytes>(sends.begin(), sends.begin() + 9), expected_start);
  EXPECT_EQ(sends[9][0], 0x60);  // the checksum
  auto block = chip->block(48);
  EXPECT_EQ(block[8], 0x09);
  EXPECT_EQ(block[12], 0xC4);
  EXPECT_TRUE(gauge.design_capacity_readback.value.get());
  auto controls = chip->controls();
  EXPECT_NE(std::find(controls.begin(), controls.end(), 0x0041), controls.end());  // the commit's RESET

  simulated().clearTransfers();
  gauge.design_capacity.value.set(2500);  // the value it holds
  EXPECT_TRUE(transfersTo(85).empty());

  gauge.number_of_cells.value.set(4);
  EXPECT_EQ(chip->block(64)[7], 4);
  EXPECT_TRUE(gauge.number_of_cells_readback.value.get());
  bool found = false;
  for (auto& bytes : twoByteSends()) found |= bytes == Bytes{0x47, 0x04};
  EXPECT_TRUE(found);
}

TEST_F(Gauge, FailedBlockReadWritesNothing) {
  chip->setNoAnswer(true);
  gauge.q_max.value.set(1500);
  chip->setNoAnswer(false);
  for (auto& bytes : twoByteSends()) EXPECT_FALSE(bytes[0] >= 0x40 && bytes[0] <= 0x60) << int(bytes[0]);
  EXPECT_FALSE(gauge.q_max_readback.value.get());
}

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
  EXPECT_EQ(BQ34Z100::encodeFloat(0.4768), (Four{0x7F, 0x74, 0x1F, 0x21}));
  EXPECT_EQ(BQ34Z100::encodeFloat(567744.56), (Four{0x94, 0x0A, 0x9C, 0x08}));
  EXPECT_EQ(BQ34Z100::decodeFloat(Four{0x94, 0x0A, 0x9C, 0x08}), 567744.5);
  auto negative = BQ34Z100::encodeFloat(-3.25);
  EXPECT_NE(negative[1] & 0x80, 0);
  for (double value : {0.4768, 567744.56, -3.25, 1.0, 123.456e-3}) {
    const double back = BQ34Z100::decodeFloat(BQ34Z100::encodeFloat(value));
    EXPECT_NEAR(back, value, std::fabs(value) * std::ldexp(1.0, -23)) << value;
  }
}

TEST_F(Gauge, TheUnsealKeyNeverLeavesInTheClear) {
  HTML page("div");
  gauge.unseal_key.renderPreviewHTML(page);
  std::vector<std::string> values;
  std::function<void(const HTML&)> walk = [&](const HTML& element) {
    if (const std::string* value = element.attribute("value")) values.push_back(*value);
    for (std::size_t i = 0; i < element.childCount(); ++i) walk(element.child(i));
  };
  walk(page);
  for (const auto& value : values) EXPECT_EQ(value.find("3C5A971E"), std::string::npos);
  EXPECT_TRUE(gauge.unseal_key.hidden.get());
}

}  // namespace
