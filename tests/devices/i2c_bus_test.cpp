#include "devices/I2CBus.h"

#include <gtest/gtest.h>

#include "std/filesystem.h"
#include "std/platform/host_commands.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

using Kind = sim::I2CTransfer::Kind;

// A bus node under the test root on the simulated AM335x, stepped by hand.
struct BusNode : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard board;
  test::TestRoot root;
  std::unique_ptr<I2CBus> bus;
  std::shared_ptr<sim::I2CRegisterChip> chip = std::make_shared<sim::I2CRegisterChip>(256);
  int ready = 0, updates = 0;
  std::vector<int> resets_at_update;  // the simulated bus's reset count seen by each update

  void make(const std::string& file, const std::string& command = "", const char* period = nullptr) {
    host_commands::clear_recorded();
    VTree tree = test::named(&root, "i2c1");
    tree.set("device_file/value", file).set("driver_command/value", command);
    if (period) tree.set("update_period/value", period);
    bus = std::make_unique<I2CBus>(tree);
    bus->get(I2CBus::EVENT_READY).connect([this] { ++ready; });
    bus->get(I2CBus::EVENT_UPDATE).connect([this] {
      ++updates;
      if (auto simulated = board->i2cBus(bus->device_file.value.get())) resets_at_update.push_back(simulated->resets());
    });
    bus->init();
  }
  void step(int n = 1) {
    ASSERT_FALSE(root.routines.empty());
    for (int i = 0; i < n; ++i) root.routines.back()();
  }
  void press() {
    bus->reset_button.value.set(true);
    tick();
    bus->reset_button.value.set(false);
    tick();
  }
  sim::I2CBus& simulated(const char* path = "/dev/i2c1") { return *board->i2cBus(path); }
};

TEST_F(BusNode, EmptyDeviceFileStaysClosedForEver) {
  make("");
  step(5);
  EXPECT_EQ(bus->serviceState(), 0);
  EXPECT_EQ(ready + updates, 0);
  std::uint8_t byte = 0x11;
  int value = 7;
  EXPECT_FALSE(bus->writeByte(0x48, 1, true));
  EXPECT_FALSE(bus->write(0x48, &byte, 1, true));
  EXPECT_FALSE(bus->write(0x48, "ab", 2, true));
  EXPECT_FALSE(bus->writeString(0x48, "ab", true));
  EXPECT_FALSE(bus->read(0x48, &byte, 1, true));
  EXPECT_FALSE(bus->readByte(0x48, byte));
  EXPECT_FALSE(bus->readByte(0x48, value));
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(simulated().transfers().empty());
}

TEST_F(BusNode, ExistingFileOpensAtTheSecondStepAndAnnouncesOnce) {
  ASSERT_TRUE(filesystem::exists(device.path("/dev/i2c1")));  // the machine's placeholder
  make("/dev/i2c1", "i2c-omap35xx-j5 -p 0x4802a000 -i 71 --u1");
  step();
  EXPECT_EQ(bus->serviceState(), 1);
  EXPECT_LT(bus->descriptor(), 0);
  step();
  EXPECT_EQ(bus->serviceState(), 2);
  EXPECT_GT(bus->descriptor(), 0);
  EXPECT_EQ(simulated().resets(), 1);
  EXPECT_EQ(simulated().speed(), 100000u);
  auto log = simulated().transfers();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].kind, Kind::speed);
  EXPECT_EQ(log[1].speed, 100000u);
  EXPECT_EQ(ready + updates, 0);
  step();
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(updates, 0);
  step(4);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(updates, 4);
  EXPECT_TRUE(host_commands::recorded().empty());  // the driver already runs
}

TEST_F(BusNode, MissingFileRetriesTheOpenEveryStep) {
  test::CapturedOutput out;
  make("/dev/i2c9");
  step(3);
  EXPECT_EQ(bus->serviceState(), 1);
  EXPECT_EQ(out.messages(),
            std::vector<std::string>(2, "Error: No such file or directory (2) Failed to open I2C device file. '/dev/i2c9'"));
  EXPECT_TRUE(host_commands::recorded().empty());
}

TEST_F(BusNode, DriverCommandGoesToTheCommandLayerOnceAndTheOpenFollows) {
  const std::string command = "i2c-omap35xx-j5 -p 0x4819c000 -i 30 --u2";
  make("/dev/i2c9", command);
  {
    test::CapturedOutput out;
    step(3);
  }
  EXPECT_EQ(host_commands::recorded(), std::vector<std::string>{command});
  EXPECT_EQ(bus->serviceState(), 1);
  board->addI2CBus("/dev/i2c9");  // the driver has come up
  step();
  EXPECT_EQ(bus->serviceState(), 2);
  step(2);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(host_commands::recorded().size(), 1u);
}

TEST_F(BusNode, ResetPressesCountOnlyWhileOpenAndMergeUntilTheNextStep) {
  make("/dev/i2c1");
  press();  // closed: forgotten
  step(3);
  ASSERT_EQ(ready, 1);
  EXPECT_EQ(simulated().resets(), 1);  // the open's own
  step();
  press();
  press();
  step();
  ASSERT_EQ(resets_at_update.size(), 2u);
  EXPECT_EQ(resets_at_update[0], 1);
  EXPECT_EQ(resets_at_update[1], 2);  // one reset, before the update event
  step();
  EXPECT_EQ(simulated().resets(), 2);
}

TEST_F(BusNode, RoutineTakesThePeriodOnceWithPriorityFive) {
  make("/dev/i2c1", "", "100");
  ASSERT_EQ(root.routine_periods.size(), 1u);
  EXPECT_EQ(root.routine_periods[0], 100);
  EXPECT_EQ(root.routine_priorities[0], 5);
  bus->update_period.value.set(250);
  step(4);
  EXPECT_EQ(root.routine_periods.size(), 1u);
  EXPECT_EQ(root.routine_periods[0], 100);
}

TEST_F(BusNode, DefaultsAndOutsideWritesOfTheDriverSettings) {
  make("/dev/i2c1", "i2c-omap35xx-j5");
  EXPECT_EQ(bus->update_period.value.get(), 50u);
  EXPECT_EQ(root.routine_periods.at(0), 50);
  EXPECT_TRUE(bus->hidden.get());
  EXPECT_EQ(bus->icon.get(), "search-around");
  EXPECT_FALSE(bus->device_file.isWritable());
  EXPECT_FALSE(bus->driver_command.isWritable());
  EXPECT_FALSE(bus->update_period.isWritable());
  EXPECT_TRUE(bus->reset_button.isWritable());
}

TEST_F(BusNode, TransfersThroughTheOpenBus) {
  simulated().attach(0x48, chip);
  chip->set(0x10, 200);
  make("/dev/i2c1");
  step(3);
  simulated().clearTransfers();

  std::vector<std::uint8_t> data(65, 0x5A);
  {
    test::CapturedOutput out;
    EXPECT_FALSE(bus->write(0x48, data.data(), 65, true));
    EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: I2C messages can not be greater than 64 bytes."});
  }
  EXPECT_TRUE(simulated().transfers().empty());
  data[0] = 0x20;
  EXPECT_TRUE(bus->write(0x48, data.data(), 64, true));
  EXPECT_EQ(chip->get(0x20 + 62), 0x5A);

  EXPECT_TRUE(bus->writeByte(0x48, 0x10, false));
  int value = -1;
  EXPECT_TRUE(bus->readByte(0x48, value));
  EXPECT_EQ(value, 200);
  value = 1234;
  EXPECT_FALSE(bus->readByte(0x49, value));
  EXPECT_EQ(value, 1234);

  EXPECT_TRUE(bus->writeString(0x48, std::string("\x30ok"), true));
  EXPECT_TRUE(bus->write(0x48, "\x30", 1, false));
  char text[2] = {};
  EXPECT_TRUE(bus->read(0x48, text, 2, true));
  EXPECT_EQ(std::string(text, 2), "ok");
  auto log = simulated().transfers();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1].kind, Kind::send);
  EXPECT_FALSE(log[1].stop);  // the register pointer leaves the bus to the read
  EXPECT_EQ(log[2].kind, Kind::recv);
  EXPECT_TRUE(log[2].stop);
}

TEST_F(BusNode, StopClosesTheDeviceFile) {
  simulated().attach(0x48, chip);
  make("/dev/i2c1");
  step(3);
  ASSERT_TRUE(bus->writeByte(0x48, 1, true));
  bus->stop();
  EXPECT_LT(bus->descriptor(), 0);
  EXPECT_FALSE(bus->writeByte(0x48, 1, true));
  EXPECT_EQ(bus->serviceState(), 3);
}

}  // namespace
