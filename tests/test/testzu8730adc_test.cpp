// The ZU8730 test ADC board on the simulated AM335x: its defaults under the
// configuration, the 200 ms readback refresh of the four GPIO banks with the
// firmware stand-in's line on manual time, the running line's two
// operations, and the integrator clock on "timer_5" across two starts of the
// program's own root with its configuration store.
#include "test/TESTZU8730ADC.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "formats/FormatXML.h"
#include "products/DemoRoot.h"
#include "sim/DmTimer.h"
#include "sim/GpioBank.h"
#include "sim/PruSubsystem.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

constexpr std::uint64_t kZu8730Timer5 = 0x48046000;

struct Zu8730Board : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  std::unique_ptr<test::TestRoot> root = std::make_unique<test::TestRoot>();
  std::unique_ptr<TESTZU8730ADC> product;

  void SetUp() override {
    test::ClockedTest::SetUp();
    test::install_stub_firmware(device, {"zu8730_pru0", "zu8730_pru1"});
  }
  void TearDown() override {
    test::stop_and_destroy(product, &root->async);
    test::ClockedTest::TearDown();
  }
  // Built; started unless `start` is false.
  void make(VTree tree = VTree(), bool start = true) {
    tree.setParent(root.get());
    tree.set("name", "zu8730");
    product = std::make_unique<TESTZU8730ADC>(tree);
    if (start) product->init();
  }
  std::vector<std::size_t> routinesOf(std::uint16_t period) const {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < root->routines.size(); ++i)
      if (root->routine_periods[i] == period) found.push_back(i);
    return found;
  }
  sim::GpioBank& bank(const char* name) { return *simulated->memory().model<sim::GpioBank>(name); }
};

TEST_F(Zu8730Board, DefaultsGiveWayToTheConfiguration) {
  EXPECT_TRUE(NodeFactory::has("ZU6870"));
  EXPECT_TRUE(NodeFactory::has("TESTZU8730ADC"));
  make(VTree(), false);
  product->init0();
  EXPECT_EQ(product->getLabel(), "ZU8730");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "zu8730_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "zu8730_pru1");
  const AnalogIO& clock = product->clock_frequency;
  EXPECT_EQ(clock.getLabel(), "Clock Frequency");
  EXPECT_EQ(clock.detail.get(), "The frequency of the system integrator clock.");
  EXPECT_EQ(clock.units.get(), "Hz");
  EXPECT_EQ(clock.value.get(), 10000000.0);
  EXPECT_EQ(clock.store.get(), "config");
  product.reset();

  make(VTree().set("label", "Mine").set("pruss/pru0/install/value", "other_pru0"), false);
  product->init0();
  EXPECT_EQ(product->getLabel(), "Mine");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "other_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "zu8730_pru1");
}

TEST_F(Zu8730Board, TheCoresRunTheFirmwarePair) {
  make();
  sim::PruSubsystem* pruss = simulated->memory().model<sim::PruSubsystem>("pruss");
  ASSERT_NE(pruss, nullptr);
  EXPECT_EQ(pruss->firmwareName(0), "zu8730_pru0");
  EXPECT_EQ(pruss->firmwareName(1), "zu8730_pru1");
  EXPECT_TRUE(pruss->firmwareRunning(0));
  EXPECT_TRUE(pruss->firmwareRunning(1));
}

TEST_F(Zu8730Board, TheReadbackIsRefreshedEvery200MsFromTheInitialisedEventOn) {
  make(VTree(), false);
  product->init0();
  product->init1();
  product->init2();
  const std::size_t before = routinesOf(TESTZU8730ADC::kReadPeriodMs).size();
  product->init3();
  const std::vector<std::size_t> found = routinesOf(TESTZU8730ADC::kReadPeriodMs);
  ASSERT_EQ(found.size(), before + 1) << "one refresh, registered when the board is initialised";
  const std::size_t mine = found.back();
  EXPECT_EQ(root->routine_priorities[mine], TESTZU8730ADC::kReadPriority);

  // Manual time: the machine ticks every millisecond and the routine runs
  // at each multiple of its period after the initialised event. The
  // stand-in of "zu8730_pru0" moves line 20 of gpio_3 once a second.
  DigitalIO& line = product->gpio_3[20].readback;
  int refreshes = 0;
  int changes = 0;
  bool seen = line.isTrue();
  for (int ms = 1; ms <= 3000; ++ms) {
    simulated->advance(1);
    if (ms == 300) bank("gpio0").setInput(7, true);
    if (ms % TESTZU8730ADC::kReadPeriodMs != 0) continue;
    root->routines[mine]();
    ++refreshes;
    EXPECT_EQ(line.isTrue(), bank("gpio3").level(20)) << ms << " ms";
    EXPECT_EQ(product->gpio_0[7].readback.isTrue(), ms >= 300) << ms << " ms";
    changes += line.isTrue() != seen;
    seen = line.isTrue();
  }
  EXPECT_EQ(refreshes, 15);
  EXPECT_GE(changes, 5) << "the line's square wave shows in the readback";
}

TEST_F(Zu8730Board, SetRunningTwiceFiresTheOutputEnableOnce) {
  make();
  GPIOModule::Channel& channel = product->gpio_3[TESTZU8730ADC::kRunningChannel];
  ASSERT_FALSE(channel.output_enable.isTrue());
  int fired = 0;
  channel.output_enable.value.get(EVENT_VALUE_CHANGED).connect([&fired] { ++fired; });
  product->setRunning();
  tick();
  product->setRunning();
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(channel.output_enable.isTrue());
  EXPECT_TRUE(bank("gpio3").outputEnabled(21));
}

TEST_F(Zu8730Board, ClearRunningDrivesTheRunningLineLow) {
  make();
  GPIOModule::Channel& channel = product->gpio_3[TESTZU8730ADC::kRunningChannel];
  channel.setOutput(true);
  ASSERT_TRUE(bank("gpio3").dataOut() & (1u << 21));
  tick();
  int fired = 0;
  channel.command.value.get(EVENT_VALUE_CHANGED).connect([&fired] { ++fired; });
  product->clearRunning();
  tick();
  product->clearRunning();
  EXPECT_FALSE(channel.command.isTrue());
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(bank("gpio3").dataOut() & (1u << 21));
  EXPECT_FALSE(bank("gpio3").level(21));
}

// The program's own root from a configuration, started and stopped as the
// program does: the configuration store restores "clock_frequency" in the
// start passes, before "timer_5" is set up.
struct Zu8730OnTheRealRoot : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  std::unique_ptr<Root> root;

  void SetUp() override {
    test::ClockedTest::SetUp();
    test::install_stub_firmware(device, {"zu8730_pru0", "zu8730_pru1"});
  }
  void TearDown() override {
    stopRoot();
    test::ClockedTest::TearDown();
  }
  TESTZU8730ADC& start() {
    // The web server on a free port, not on the default 80.
    FormatXML format("<root name=\"root\"><web_server><port value=\"" + std::to_string(test::DemoRoot::freePort()) +
                     "\"/></web_server><ZU6870 name=\"zu8730\"/></root>");
    root.reset(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
    EXPECT_NE(root, nullptr);
    root->init();
    return *dynamic_cast<TESTZU8730ADC*>(root->findPath("/zu8730"));
  }
  void stopRoot() {
    if (!root) return;
    root->stop();
    root->deleteDynamicChildren();
    root.reset();
  }
  std::uint32_t timerWord(std::uint32_t offset) { return simulated->memory().read32(kZu8730Timer5 + offset); }
};

TEST_F(Zu8730OnTheRealRoot, TheClockReachesTimer5AtStartAndAStoredOneAtTheNextStart) {
  {
    TESTZU8730ADC& board = start();
    ASSERT_TRUE(board.isInitialized());
    EXPECT_EQ(board.timer_5.clock_frequency.value.get(), 10000000.0);
    // Above 6 MHz the timer overflows every second clock, auto-reloading.
    EXPECT_EQ(timerWord(sim::DmTimer::TLDR), 0xFFFFFFFEu);
    EXPECT_EQ(timerWord(sim::DmTimer::TCLR) & (sim::DmTimer::ST | sim::DmTimer::AR | sim::DmTimer::PT),
              sim::DmTimer::ST | sim::DmTimer::AR);

    // A change alone leaves the running timer as it is; the store keeps it.
    tick();
    board.clock_frequency.value.set(5000000.0);
    EXPECT_EQ(board.timer_5.clock_frequency.value.get(), 10000000.0);
    EXPECT_EQ(timerWord(sim::DmTimer::TLDR), 0xFFFFFFFEu);
    EXPECT_TRUE(test::wait_until(
        [&] { return device.read("/root/config/config.json").find("\"/zu8730/clock_frequency\": 5000000") !=
                     std::string::npos; },
        std::chrono::seconds(20)))
        << device.read("/root/config/config.json");
    stopRoot();
  }
  TESTZU8730ADC& board = start();
  EXPECT_EQ(board.clock_frequency.value.get(), 5000000.0);
  EXPECT_EQ(board.timer_5.clock_frequency.value.get(), 5000000.0);
  EXPECT_EQ(timerWord(sim::DmTimer::TLDR), board.timer_5.loadValue());
  EXPECT_EQ(timerWord(sim::DmTimer::TCLR) & sim::DmTimer::PT, sim::DmTimer::PT) << "up to 6 MHz the output toggles";
}

}  // namespace
