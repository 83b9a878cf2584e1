/*
 * Tests the simulated I2C bus, first on its own with two register chips and then as a machine
 * document builds it with chip models. In the bus tests a send sets a chip's register pointer and
 * may carry data, a recv reads on from that pointer, and the bus's log shows what was carried and
 * with which error. Faults are injected at the bus or at one chip, and return codes, chip contents
 * and log are compared afterwards. The machine tests look a chip up by bus path and address, cast
 * it to its model, and change the analog world's sources between reads to see the model follow.
 */
#include <gtest/gtest.h>

#include "sim/BME280Chip.h"
#include "sim/I2CBus.h"
#include "sim/I2CChipKinds.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/PortExpanderChip.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

using Kind = sim::I2CTransfer::Kind;

// The googletest framework builds a new fixture for each test, so registers, armed faults and the
// transfer log start afresh and log indexes can be counted from the test's first call.
struct Bus : testing::Test {
  sim::I2CBus bus{"/dev/i2c1"};
  // Eight registers with a one-byte register address; the small size lets a short read run past
  // the end.
  std::shared_ptr<sim::I2CRegisterChip> expander = std::make_shared<sim::I2CRegisterChip>(8);
  // 4096 registers need more than one byte of address, hence the 2.
  std::shared_ptr<sim::I2CRegisterChip> eeprom = std::make_shared<sim::I2CRegisterChip>(4096, 2);
  void SetUp() override {
    bus.attach(0x20, expander);
    bus.attach(0x50, eeprom);
  }
};

TEST_F(Bus, RegisterReadIsAnAddressWriteThenARead) {
  // Registers 6 and 7 are the last two of eight, so a three-byte read from 6 must take its third
  // byte from register 0.
  expander->setBytes(6, {0xAA, 0xBB});
  const std::uint8_t reg = 6;
  // The false leaves the transfer without a stop, so the read that follows belongs to the same
  // exchange; the log keeps this flag for each entry.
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

// The first two bytes are the register address, high byte first: 0x01, 0x02 gives 0x102. The
// remaining bytes go to 0x102 and 0x103, which leaves the pointer one past the last byte written,
// at 0x104.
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
  // A recv that fails must leave the caller's buffer as it was.
  EXPECT_EQ(byte, 0x5A);

  // An armed fault is used up by the transfer it fails: the first send gets ETIMEDOUT, and the
  // same send then succeeds.
  bus.transferFaults().failNext(1, ETIMEDOUT);
  EXPECT_EQ(bus.send(0x20, &byte, 1, true), ETIMEDOUT);
  EXPECT_EQ(bus.send(0x20, &byte, 1, true), 0);

  bus.setNoAnswer(true);
  EXPECT_EQ(bus.recv(0x20, &byte, 1, true), EIO);
  EXPECT_EQ(bus.reset(), 0);  // the controller still resets
  bus.setNoAnswer(false);
  EXPECT_EQ(bus.recv(0x20, &byte, 1, true), 0);

  std::uint8_t big[65] = {};
  // 64 bytes is the longest transfer taken; one more is refused with EINVAL.
  EXPECT_EQ(bus.send(0x20, big, 65, true), EINVAL);
  EXPECT_EQ(bus.send(0x20, big, 64, true), 0);

  bus.detach(0x20);
  EXPECT_EQ(bus.send(0x20, &byte, 1, true), EIO);
  auto log = bus.transfers();
  // Each call above left one entry, failed ones, the oversized send and the reset included.
  // Counting from 0, the two calls to the absent 0x21 are entries 0 and 1, the timeout is 2 and
  // the reset is 5. A transfer added earlier in the test shifts these indexes.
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
  // With no error code given, the injected failure is EIO. The refused change must leave the speed
  // at its previous 400000.
  bus.speedFaults().failNext(1);
  EXPECT_EQ(bus.setSpeed(100000), EIO);
  EXPECT_EQ(bus.speed(), 400000u);
  bus.resetFaults().failNext(1, EBUSY);
  EXPECT_EQ(bus.reset(), EBUSY);
  EXPECT_EQ(bus.reset(), 0);
  // Only the reset that succeeded is counted; the one failed with EBUSY is not.
  EXPECT_EQ(bus.resets(), 1);
}

}  // namespace

namespace {

TEST_F(Bus, ChipFaultSwitchesSilenceOneChipOrFailItsNextTransfers) {
  std::uint8_t byte = 0;
  expander->setNoAnswer(true);
  EXPECT_EQ(bus.recv(0x20, &byte, 1, true), EIO);
  EXPECT_EQ(bus.recv(0x50, &byte, 1, true), 0);  // the other chip still answers
  expander->setNoAnswer(false);
  EXPECT_EQ(bus.recv(0x20, &byte, 1, true), 0);

  // The count of 2 is shared by both directions: the send uses one failure and the recv the other,
  // so the next send goes through.
  expander->faults().failNext(2, ENXIO);
  const std::uint8_t write[] = {3, 0x77};
  EXPECT_EQ(bus.send(0x20, write, 2, true), ENXIO);
  EXPECT_EQ(bus.recv(0x20, &byte, 1, true), ENXIO);
  EXPECT_EQ(expander->get(3), 0);  // a failed transfer never reached the chip
  EXPECT_EQ(bus.send(0x20, write, 2, true), 0);
  EXPECT_EQ(expander->get(3), 0x77);
  auto log = bus.transfers();
  // Entries 0 to 2 are the three reads made while switching the silence on and off, so entry 3 is
  // the first transfer failed with ENXIO.
  EXPECT_EQ(log[3].error, ENXIO);
  EXPECT_EQ(log[3].address, 0x20u);
  EXPECT_EQ(log.back().error, 0);
}

TEST_F(Bus, TheLogKeepsOnlyTheLatestTransfers) {
  // Going 25 over the limit pushes out transfers 0 to 24, so the oldest one kept carries the value
  // 25. The casts cut the counter to a byte in the same way on the sending and the expecting side.
  const std::size_t total = sim::I2CBus::kKeptTransfers + 25;
  for (std::size_t i = 0; i < total; ++i) {
    const std::uint8_t reg = static_cast<std::uint8_t>(i);
    bus.send(0x20, &reg, 1, true);
  }
  auto log = bus.transfers();
  ASSERT_EQ(log.size(), sim::I2CBus::kKeptTransfers);
  EXPECT_EQ(log.front().data[0], static_cast<std::uint8_t>(25));  // oldest first
  EXPECT_EQ(log.back().data[0], static_cast<std::uint8_t>(total - 1));
}

TEST(MachineChips, TheSectionChipsPutsModelsOnTheBuses) {
  test::DeviceRoot root;
  // Output capture must be in place before the document is parsed and the machine built, since the
  // refusals are checked as messages.
  test::CapturedOutput out;
  const std::string document = R"({
    "chips": {
      "/dev/i2c1": [
        {"kind": "register_file", "address": 72, "size": 16, "bytes": {"0x04": [1, 2, "0xFF"]}},
        {"kind": "register_file", "address": "0x50", "size": 4096, "address_bytes": 2},
        {"kind": "toaster", "address": 9},
        {"kind": "register_file", "address": 200}
      ],
      "/dev/i2c7": [{"kind": "register_file", "address": 1}]
    }
  })";
  sim::MachineConfig config = sim::MachineConfig::parse(document, nullptr);
  sim::Machine machine(config);
  auto bus = machine.i2cBus("/dev/i2c1");
  ASSERT_NE(bus, nullptr);
  auto file = std::dynamic_pointer_cast<sim::I2CRegisterChip>(bus->chip(72));
  ASSERT_NE(file, nullptr);
  // The bytes listed under "0x04" fill registers 4, 5 and 6 in turn, and the others stay 0.
  // Numbers and hex strings are both taken, for values as for addresses.
  EXPECT_EQ(file->contents(), (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 2, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto eeprom = std::dynamic_pointer_cast<sim::I2CRegisterChip>(bus->chip(0x50));
  ASSERT_NE(eeprom, nullptr);
  EXPECT_EQ(eeprom->contents().size(), 4096u);
  EXPECT_EQ(bus->chip(9), nullptr);
  auto messages = out.messages();
  // A refused entry costs one message and does not stop its neighbours, so both good chips are
  // present. Address 200 is above 127, the largest that fits in 7 bits.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Error: sim/machine.json chip on /dev/i2c1 not taken: unknown kind toaster");
  EXPECT_EQ(messages[1], "Error: sim/machine.json chip on /dev/i2c1 not taken: address is not a 7-bit address");
  EXPECT_EQ(messages[2], "Error: sim/machine.json chips of /dev/i2c7 not taken: no such bus or not a list");
  // The expected names are in alphabetical order, and a newly registered kind has to be added here
  // too.
  EXPECT_EQ(sim::i2c_chip_kinds(),
            (std::vector<std::string>{"ad5593r", "ad5696", "bme280", "bq34z100", "bq76905", "eeprom", "ft5x26", "pca9536", "pca9545", "pca9634", "pcf8574", "pcf8575", "register_file",
                                      "si5351", "tas2505", "us2066"}));
}

// A quasi port's pins: its "levels", overridden by the world's input of
// each pin where there is one (by the chip's name, else its place), read
// through a released latch bit only.
TEST(MachineChips, PortExpanderPinsFollowTheirLevelsAndTheirInputs) {
  test::DeviceRoot root;
  const std::string document = R"({
    "signal sources": {"panel/in2": {"kind": "constant", "value": 3.0},
                       "panel/in5": {"kind": "constant", "value": 1.0},
                       "/dev/i2c1/33/in9": {"kind": "constant", "value": 3.3}},
    "chips": {"/dev/i2c1": [{"kind": "pcf8574", "address": 32, "name": "panel", "levels": "0xF0"},
                            {"kind": "pcf8575", "address": 33, "levels": "0x00FF"}]}
  })";
  sim::Machine machine(sim::MachineConfig::parse(document, nullptr));
  auto bus = machine.i2cBus("/dev/i2c1");
  ASSERT_NE(bus, nullptr);
  auto panel = std::dynamic_pointer_cast<sim::QuasiPortChip>(bus->chip(32));
  auto wide = std::dynamic_pointer_cast<sim::QuasiPortChip>(bus->chip(33));
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(wide, nullptr);
  // From 1111 0000, 3.0 V on in2 sets bit 2 (0xF4) and 1.0 V on in5 clears bit 5 (0xD4).
  EXPECT_EQ(panel->pins(), std::vector<std::uint8_t>{0xD4});  // 0xF0, pin 2 high, pin 5 low
  // The 16-bit level 0x00FF comes out low byte first. Pin 9 is bit 1 of the second byte, so its
  // 3.3 V gives 0x02. This chip has no name, so its input is found under bus path and decimal
  // address.
  EXPECT_EQ(wide->pins(), (std::vector<std::uint8_t>{0xFF, 0x02}));
  std::uint8_t byte = 0;
  ASSERT_TRUE(panel->read(&byte, 1, true));
  EXPECT_EQ(byte, 0xD4);

  const std::uint8_t latch = 0xFB;  // pin 2 pulled low by the chip itself
  ASSERT_TRUE(panel->write(&latch, 1, true));
  EXPECT_EQ(panel->pins(), std::vector<std::uint8_t>{0xD0});
  // All bits are released again, since a pin latched low would hide what its input does in the
  // next steps.
  const std::uint8_t released = 0xFF;
  ASSERT_TRUE(panel->write(&released, 1, true));

  // The world is asked at every read; an input that goes open leaves the
  // level that was set.
  machine.analog().setSource("panel/in2", std::make_shared<sim::ConstantSource>(0.5));
  // Without a source, pin 5 falls back to its configured level, 1, while 0.5 V now makes pin 2
  // low: 0xD4 becomes 0xF0.
  machine.analog().setSource("panel/in5", nullptr);
  EXPECT_EQ(panel->pins(), std::vector<std::uint8_t>{0xF0});
  panel->setLevel(0, true);
  EXPECT_EQ(panel->pins(), std::vector<std::uint8_t>{0xF1});
}

// The environment sensor's targets: its configured ones, each replaced by
// the world's input of its name where that has a source, at the next read
// of the data registers.
TEST(MachineChips, TheEnvironmentSensorFollowsItsWorldInputs) {
  test::DeviceRoot root;
  const std::string document = R"({
    "signal sources": {"env/temperature": {"kind": "constant", "value": 30.0}},
    "chips": {"/dev/i2c2": [{"kind": "bme280", "address": "0x76", "name": "env", "temperature": 20,
                             "pressure": 98500, "humidity": 35}]}
  })";
  sim::Machine machine(sim::MachineConfig::parse(document, nullptr));
  auto bus = machine.i2cBus("/dev/i2c2");
  ASSERT_NE(bus, nullptr);
  auto chip = std::dynamic_pointer_cast<sim::BME280Chip>(bus->chip(0x76));
  ASSERT_NE(chip, nullptr);
  // The burst read of the data registers, compensated as the data sheet does.
  const auto measure = [&chip](double& celsius, double& humidity) {
    // The eight bytes from 0xF7 are three of pressure, three of temperature and two of humidity,
    // so temperature starts at data[3]. It is a 20-bit value, with its lowest four bits in the top
    // half of data[5].
    const std::uint8_t pointer = 0xF7;
    std::uint8_t data[8] = {};
    ASSERT_TRUE(chip->write(&pointer, 1, false));
    ASSERT_TRUE(chip->read(data, sizeof data, true));
    const std::int32_t temperature = (data[3] << 12) | (data[4] << 4) | (data[5] >> 4);
    double t_fine = 0;
    // This call must come before the humidity one, as it fills in t_fine, which the humidity
    // compensation takes as input.
    celsius = chip->compensateTemperature(temperature, t_fine);
    humidity = chip->compensateHumidity((data[6] << 8) | data[7], t_fine);
  };
  double celsius = 0, humidity = 0;
  measure(celsius, humidity);
  // The world's 30.0 wins over the configured 20, while humidity has no source yet and keeps its
  // configured 35.
  EXPECT_NEAR(celsius, 30.0, 0.01);
  EXPECT_NEAR(humidity, 35.0, 0.1);
  machine.analog().setSource("env/temperature", std::make_shared<sim::ConstantSource>(12.5));
  machine.analog().setSource("env/humidity", std::make_shared<sim::ConstantSource>(60.0));
  measure(celsius, humidity);
  EXPECT_NEAR(celsius, 12.5, 0.01);
  EXPECT_NEAR(humidity, 60.0, 0.1);
}

TEST(MachineChips, EveryBusHasItsDeviceFileUnderTheRoot) {
  // Declared before the machine, so it is destroyed after it.
  test::DeviceRoot root;
  sim::Machine machine(sim::Profile::for_machine("TI-DRA74X-AM572X-EVM"));
  for (const char* path : {"/dev/i2c0", "/dev/i2c1", "/dev/i2c2", "/dev/i2c3", "/dev/i2c4"})
    EXPECT_TRUE(filesystem::exists(device::path(path))) << path;
  EXPECT_FALSE(filesystem::exists(device::path("/dev/i2c5")));
  // A bus added while the machine exists gets its device file at once, not just those of the
  // profile.
  machine.addI2CBus("/dev/i2c5");
  EXPECT_TRUE(filesystem::exists(device::path("/dev/i2c5")));
}

}  // namespace
