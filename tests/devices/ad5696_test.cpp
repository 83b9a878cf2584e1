/*
 * Drives a four-channel DAC device over a simulated I2C bus and checks both ends: the bytes sent
 * and the code the simulated chip then holds. The fixture attaches the chip at address 12, opens
 * the device and empties the transfer log, so a test sees just the traffic it causes. Tests set
 * channel values, read the log through sends() and compare it with the chip's own code and volts.
 */
#include "devices/AD5696.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/NodeFactory.h"
#include "devices/SimulatedI2C.h"
#include "sim/DACChips.h"
#include "support/CapturedOutput.h"

namespace {

using Kind = sim::I2CTransfer::Kind;
using Bytes = std::vector<std::uint8_t>;

struct Dac : test::SimulatedI2C {
  std::shared_ptr<sim::AD5696Chip> chip = std::make_shared<sim::AD5696Chip>();
  AD5696 dac{test::named(&bus, "dac").set("label", "DAC").set("address/value", "12")};
  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(12, chip);
    open();
    simulated().clearTransfers();
  }
  std::vector<Bytes> sends() {
    std::vector<Bytes> out;
    for (auto& t : transfersTo(12))
      if (t.kind == Kind::send) out.push_back(t.data);
    return out;
  }
};

TEST_F(Dac, ChannelValuesToCodes) {
  struct Case {
    std::size_t channel;
    double volts;
    Bytes sent;
    std::uint16_t code;
  };
  // A code is (volts + 10) / 20 x 65536, cut to a whole number and limited to 0..65535: 1.0 V
  // gives 36044.8, so 36044, sent as 0x8C 0xCC. The first byte is 0x30 plus one bit per channel,
  // 0x31 for channel 0 and 0x38 for channel 3.
  const Case cases[] = {
      {0, 10.0, {0x31, 0xFF, 0xFF}, 65535},  {0, -10.0, {0x31, 0x00, 0x00}, 0},
      {0, 0.0, {0x31, 0x80, 0x00}, 32768},   {0, 5.0, {0x31, 0xC0, 0x00}, 49152},
      {1, -12.0, {0x32, 0x00, 0x00}, 0},     {1, 1.0, {0x32, 0x8C, 0xCC}, 36044},
      {2, 2.0, {0x34, 0x99, 0x99}, 39321},   {3, -1.0, {0x38, 0x73, 0x33}, 29491},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volts);
    simulated().clearTransfers();
    dac.channels[c.channel].value.set(c.volts);
    EXPECT_EQ(sends(), std::vector<Bytes>{c.sent});
    EXPECT_EQ(chip->code(static_cast<unsigned>(c.channel)), c.code);
    // One code is 20 / 65536, about 0.0003 V, so 0.001 leaves room for the cut-off fraction.
    EXPECT_NEAR(chip->volts(static_cast<unsigned>(c.channel)), std::clamp(c.volts, -10.0, 10.0), 0.001);
  }
  simulated().clearTransfers();
  dac.channels[0].value.set(5.0);  // the value it holds
  EXPECT_TRUE(sends().empty());
}

TEST_F(Dac, NotANumberIsNotSent) {
  dac.channels[1].value.set(3.0);
  const std::uint16_t before = chip->code(1);
  simulated().clearTransfers();
  test::CapturedOutput out;
  dac.channels[1].value.set(std::nan(""));
  EXPECT_TRUE(sends().empty());
  EXPECT_EQ(chip->code(1), before);
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: " + dac.channels[1].getPath() +
                                                     " is not a number; the DAC keeps its output"});
}

TEST_F(Dac, FailedWriteKeepsTheCommandAndShowsInConnected) {
  dac.channels[0].value.set(1.0);
  EXPECT_TRUE(dac.connected.value.get());
  chip->setNoAnswer(true);
  dac.channels[0].value.set(2.0);
  EXPECT_FALSE(dac.connected.value.get());
  // The channel keeps the 2.0 asked for while the chip stays at the code for 1.0, so after a
  // failed write the two differ.
  EXPECT_EQ(dac.channels[0].value.get(), 2.0);
  EXPECT_EQ(chip->code(0), AD5696::code(1.0));
}

TEST_F(Dac, ChildrenTestAndFactory) {
  EXPECT_EQ(dac.channels[3].getName(), std::string("4"));
  EXPECT_EQ(dac.channels[0].units.get(), "V");
  ASSERT_TRUE(run(dac.read_write_test));
  EXPECT_EQ(dac.read_write_test.state.value.get(), "pass");
  EXPECT_TRUE(sends().empty());
  for (const char* name : {"ad5696", "AD5696"}) {
    std::unique_ptr<Node> made(NodeFactory::create(name, test::named("made")));
    EXPECT_NE(dynamic_cast<AD5696*>(made.get()), nullptr) << name;
  }
}

}  // namespace
