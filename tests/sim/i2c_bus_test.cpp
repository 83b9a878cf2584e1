#include <gtest/gtest.h>

#include "sim/I2CBus.h"

namespace {

using Kind = sim::I2CTransfer::Kind;

struct Bus : testing::Test {
  sim::I2CBus bus{"/dev/i2c1"};
  std::shared_ptr<sim::I2CRegisterChip> expander = std::make_shared<sim::I2CRegisterChip>(8);
  std::shared_ptr<sim::I2CRegisterChip> eeprom = std::make_shared<sim::I2CRegisterChip>(4096, 2);
  void SetUp() override {
    bus.attach(0x20, expander);
    bus.attach(0x50, eeprom);
  }
};

TEST_F(Bus, RegisterReadIsAnAddressWriteThenARead) {
  expander->setBytes(6, {0xAA, 0xBB});
  const std::uint8_t reg = 6;
  ASSERT_EQ(bus.send(0x20, &reg, 1, false), 0);
  std::uint8_t got[3] = {};
  ASSERT_EQ(bus.recv(0x20, got, 3, true), 0);
  EXPECT_EQ(got[0], 0xAA);
  EXPECT_EQ(got[1], 0xBB);
  EXPECT_EQ(got[2], 0x00);  // wrapped to register 0

  auto log = bus.transfers();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, Kind::send);
  EXPECT_EQ(log[0].data, std::vector<std::uint8_t>{6});
  EXPECT_FALSE(log[0].stop);
  EXPECT_EQ(log[1].kind, Kind::recv);
  EXPECT_EQ(log[1].data, (std::vector<std::uint8_t>{0xAA, 0xBB, 0x00}));
  EXPECT_TRUE(log[1].stop);
}

TEST_F(Bus, EepromTakesTwoAddressBytes) {
  const std::uint8_t write[] = {0x01, 0x02, 'h', 'i'};
  ASSERT_EQ(bus.send(0x50, write, sizeof write, true), 0);
  EXPECT_EQ(eeprom->get(0x102), 'h');
  EXPECT_EQ(eeprom->get(0x103), 'i');
  EXPECT_EQ(eeprom->pointer(), 0x104u);
}

TEST_F(Bus, MissingChipsDeadBusesAndFaultsFailTheTransfer) {
  std::uint8_t byte = 0x5A;
  EXPECT_EQ(bus.send(0x21, &byte, 1, true), EIO);
  EXPECT_EQ(bus.recv(0x21, &byte, 1, true), EIO);
  EXPECT_EQ(byte, 0x5A);

  bus.transferFaults().failNext(1, ETIMEDOUT);
  EXPECT_EQ(bus.send(0x20, &byte, 1, true), ETIMEDOUT);
  EXPECT_EQ(bus.send(0x20, &byte, 1, true), 0);

  bus.setNoAnswer(true);
  EXPECT_EQ(bus.recv(0x20, &byte, 1, true), EIO);
  EXPECT_EQ(bus.reset(), 0);  // the controller still resets
  bus.setNoAnswer(false);
  EXPECT_EQ(bus.recv(0x20, &byte, 1, true), 0);

  std::uint8_t big[65] = {};
  EXPECT_EQ(bus.send(0x20, big, 65, true), EINVAL);
  EXPECT_EQ(bus.send(0x20, big, 64, true), 0);

  bus.detach(0x20);
  EXPECT_EQ(bus.send(0x20, &byte, 1, true), EIO);
  auto log = bus.transfers();
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[0].error, EIO);
  EXPECT_EQ(log[2].error, ETIMEDOUT);
  EXPECT_EQ(log[5].kind, Kind::reset);
  bus.clearTransfers();
  EXPECT_TRUE(bus.transfers().empty());
}

TEST_F(Bus, SpeedAndResets) {
  EXPECT_EQ(bus.setSpeed(400000), 0);
  EXPECT_EQ(bus.speed(), 400000u);
  bus.speedFaults().failNext(1);
  EXPECT_EQ(bus.setSpeed(100000), EIO);
  EXPECT_EQ(bus.speed(), 400000u);
  bus.resetFaults().failNext(1, EBUSY);
  EXPECT_EQ(bus.reset(), EBUSY);
  EXPECT_EQ(bus.reset(), 0);
  EXPECT_EQ(bus.resets(), 1);
}

}  // namespace
