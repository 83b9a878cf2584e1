#include "devices/I2CSlave.h"

#include <gtest/gtest.h>

#include "devices/I2CBus.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

using Kind = sim::I2CTransfer::Kind;

// A slave on bus 1 of the simulated board, with a register-file chip at 0x48.
struct Slave : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard board;
  test::TestRoot root;
  I2CBus bus{test::named(&root, "i2c1").set("device_file/value", "/dev/i2c1")};
  std::shared_ptr<sim::I2CRegisterChip> chip = std::make_shared<sim::I2CRegisterChip>(256);
  std::unique_ptr<I2CSlave> slave;
  int ready = 0, updates = 0, connected_changes = 0;

  sim::I2CBus& simulated() { return *board->i2cBus("/dev/i2c1"); }

  void make(Vertex* parent, const char* address = "72") {
    VTree tree = test::named(parent, "chip");
    if (address) tree.set("address/value", address);
    slave = std::make_unique<I2CSlave>(tree);
    slave->get(I2CBus::EVENT_READY).connect([this] { ++ready; });
    slave->get(I2CBus::EVENT_UPDATE).connect([this] { ++updates; });
    slave->connected.get(EVENT_VALUE_CHANGED).connect([this] { ++connected_changes; });
  }
  void SetUp() override {
    ClockedTest::SetUp();
    simulated().attach(0x48, chip);
    bus.init();
  }
  void openBus() {
    for (int i = 0; i < 3; ++i) root.routines.back()();
  }
  void stepBus() { root.routines.back()(); }
};

TEST_F(Slave, WithoutABusNothingGoesOutAndNoEventComes) {
  make(&root);
  slave->init();
  openBus();
  stepBus();
  EXPECT_EQ(slave->bus(), nullptr);
  std::uint8_t byte = 0;
  EXPECT_FALSE(slave->writeByte(1, true));
  EXPECT_FALSE(slave->readByte(byte));
  EXPECT_FALSE(slave->writeString("x", true));
  EXPECT_FALSE(slave->connected.value.get());
  EXPECT_EQ(ready + updates, 0);
  EXPECT_EQ(simulated().transfers().size(), 2u);  // the bus's own reset and speed
}

TEST_F(Slave, RelaysReadyAlwaysAndUpdatesWhileEnabled) {
  make(&bus);
  slave->init();
  slave->enabled.value.set(false);
  openBus();
  EXPECT_EQ(ready, 1);
  stepBus();
  stepBus();
  EXPECT_EQ(updates, 0);
  // A disabled slave's transfers still go out and still count.
  EXPECT_TRUE(slave->writeByte(0x10, true));
  EXPECT_TRUE(slave->connected.value.get());
  slave->enabled.value.set(true);
  stepBus();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(ready, 1);
}

// The bus outlives slaves that are deleted or rebuilt: its events must not
// call a slave that is gone.
TEST_F(Slave, ADeletedSlaveLeavesTheBusEvents) {
  const std::size_t ready_before = bus.get(I2CBus::EVENT_READY).size();
  const std::size_t update_before = bus.get(I2CBus::EVENT_UPDATE).size();
  make(&bus);
  slave->init();
  EXPECT_EQ(bus.get(I2CBus::EVENT_READY).size(), ready_before + 1);
  EXPECT_EQ(bus.get(I2CBus::EVENT_UPDATE).size(), update_before + 1);
  slave.reset();
  EXPECT_EQ(bus.get(I2CBus::EVENT_READY).size(), ready_before);
  EXPECT_EQ(bus.get(I2CBus::EVENT_UPDATE).size(), update_before);
  openBus();
  stepBus();
  make(&bus);
  slave->init();
  stepBus();
  EXPECT_EQ(updates, 1);
}

TEST_F(Slave, ConnectedFollowsTransfersAndDisabling) {
  struct Case {
    const char* what;
    bool first, second;  // results of two transfers before disabling
    int changes_before, changes_after;
    bool after;
  };
  const Case cases[] = {
      {"two good transfers notify once, disabling clears", true, true, 1, 2, false},
      // The first failure leaves the initial false, but is announced: a
      // chip that never answered is news to whoever supervises through it.
      {"never answered: announced once, disabling changes nothing", false, false, 1, 1, false},
      {"good then bad", true, false, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(&bus);
    slave->init();
    openBus();
    connected_changes = 0;
    EXPECT_FALSE(slave->notAnswering()) << "before the first transfer";
    auto transfer = [&](bool good) {
      slave->address.value.set(good ? 0x48 : 0x49);
      return slave->writeByte(0, true);
    };
    EXPECT_EQ(transfer(c.first), c.first);
    EXPECT_EQ(transfer(c.second), c.second);
    EXPECT_EQ(connected_changes, c.changes_before);
    EXPECT_EQ(slave->notAnswering(), !c.second);
    slave->enabled.value.set(false);
    EXPECT_TRUE(slave->notAnswering());
    EXPECT_EQ(slave->connected.value.get(), c.after);
    EXPECT_EQ(connected_changes, c.changes_after);
    slave.reset();
  }
}

TEST_F(Slave, TransfersCarryTheAddressUnsetMeansZero) {
  auto at_zero = std::make_shared<sim::I2CRegisterChip>(16);
  simulated().attach(0, at_zero);
  make(&bus, nullptr);
  slave->init();
  openBus();
  simulated().clearTransfers();
  EXPECT_TRUE(slave->writeByte(3, true));
  make(&bus);
  slave->init();
  const std::uint8_t reg[] = {0x20};
  chip->setBytes(0x20, {9, 8});
  EXPECT_TRUE(slave->write(reg, 1, false));
  std::uint8_t got[2] = {};
  EXPECT_TRUE(slave->read(got, 2, true));
  EXPECT_EQ(got[1], 8);
  int value = -1;
  EXPECT_TRUE(slave->readByte(value));
  EXPECT_EQ(value, chip->get(0x22));
  EXPECT_TRUE(slave->write("\x30", 1, true));
  auto log = simulated().transfers();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].address, 0u);
  EXPECT_EQ(log[0].data, std::vector<std::uint8_t>{3});
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].address, 0x48u);
  EXPECT_EQ(log[2].kind, Kind::recv);
}

TEST_F(Slave, StateAfterEvaluation) {
  struct Case {
    bool enabled, connected;
    const char* state;
    const char* colour;
  };
  const Case cases[] = {
      {true, true, "connected", "green"},
      {true, false, "disconnected", "red"},
      {false, true, "disabled", "gray"},
      {false, false, "disabled", "gray"},
  };
  make(&bus);
  slave->init();
  for (const Case& c : cases) {
    slave->enabled.value.set(c.enabled);
    slave->connected.value.set(c.connected);
    // The value is set before the colour: the colour's subscriber sees both.
    std::string seen_with_colour;
    auto off = slave->state.color.get(EVENT_VALUE_CHANGED).connect([&] { seen_with_colour = slave->state.value.get(); });
    slave->onEvaluate();
    off();
    EXPECT_EQ(slave->state.value.get(), c.state);
    EXPECT_EQ(slave->state.color.get(), c.colour);
    if (!seen_with_colour.empty()) {
      EXPECT_EQ(seen_with_colour, c.state);
    }
  }
}

TEST_F(Slave, DriverShowsWhetherItsChipAnswers) {
  make(&bus);
  slave->init();
  I2CSlave empty(test::named(&bus, "empty").set("address/value", "0x21"));
  empty.init();
  openBus();
  std::uint8_t byte = 0;
  slave->readByte(byte);
  empty.readByte(byte);
  slave->onEvaluate();
  empty.onEvaluate();
  EXPECT_EQ(slave->state.value.get(), "connected");
  EXPECT_EQ(empty.state.value.get(), "disconnected");
  EXPECT_EQ(empty.state.color.get(), "red");
}

TEST_F(Slave, ChildrenTextsAndSummary) {
  make(&bus);
  slave->init();
  EXPECT_TRUE(slave->enabled.value.get());
  EXPECT_TRUE(slave->enabled.hidden.get());
  EXPECT_EQ(slave->enabled.permissions.get(), "develop");
  EXPECT_EQ(slave->address.permissions.get(), "develop");
  EXPECT_FALSE(slave->connected.isWritable());
  markdown::Document doc;
  slave->describeClass(doc);
  const std::string text = doc.str();
  const std::string tail = "This type of component is used to organize and manage the state of an I²C slave device. ";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  markdown::Document type;
  slave->describeType(type);
  EXPECT_NE(type.str().find("I2CSlave"), std::string::npos);

  slave->onEvaluate();
  HTML html("div");
  HTML& summary = slave->renderSummaryHTML(html, "Chip");
  ASSERT_GE(summary.childCount(), 1u);
  const HTML& input = summary.child(summary.childCount() - 1);  // the enabled input, last
  EXPECT_EQ(input.tag(), "x-digital");
  EXPECT_EQ(*input.attribute("path"), slave->enabled.getPath());
}

}  // namespace
