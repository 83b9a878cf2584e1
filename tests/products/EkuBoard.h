#pragma once
// The interlock control interface on the simulated AM335x: its four port
// expanders and its display as chip models on "/dev/i2c1", under a bare
// root. `make` builds and starts it and opens the bus; `step` gives the
// expanders one bus update (write, then read of the inputs). The timers'
// clock (condition times) moves only with `advance`.

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "core/Root.h"
#include "products/EKU.h"
#include "sim/PortExpanderChip.h"
#include "sim/US2066Chip.h"
#include "support/BareRoot.h"
#include "support/TimerClock.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"

namespace test {

struct EkuBoard : TimerClockedTest {
  // The expanders' addresses, expander 1 first.
  static constexpr std::array<unsigned, 4> kAddresses = {0x20, 0x23, 0x21, 0x22};

  DeviceRoot device;
  SimulatedBoard simulated;
  std::unique_ptr<Root> root;
  std::unique_ptr<EKU> product;
  std::array<std::shared_ptr<sim::QuasiPortChip>, 4> expanders;
  std::shared_ptr<sim::US2066Chip> oled = std::make_shared<sim::US2066Chip>();

  void SetUp() override {
    TimerClockedTest::SetUp();
    root = bare_root();
    ASSERT_NE(root, nullptr);
    for (std::size_t i = 0; i < 4; ++i) {
      expanders[i] = std::make_shared<sim::QuasiPortChip>(1, &simulated->analog(),
                                                          "eku/port_expander_" + std::to_string(i + 1));
      simulated->i2cBus("/dev/i2c1")->attach(kAddresses[i], expanders[i]);
    }
    simulated->i2cBus("/dev/i2c1")->attach(61, oled);
  }
  void TearDown() override {
    stop_and_destroy(product);
    root.reset();
    TimerClockedTest::TearDown();
  }
  // Built and started with the configuration's keys; the bus opened (its
  // ready event waits the display's pause) but no update step yet. The
  // "evaluate" service's thread is stopped unless `keep_service`, so that
  // the test runs the evaluations itself.
  void make(VTree tree = VTree(), bool keep_service = false) {
    tree.setParent(root.get());
    tree.set("name", "eku");
    product = std::make_unique<EKU>(tree);
    product->init0();
    product->init1();
    product->init2();
    product->init3();
    if (!keep_service) {
      product->evaluate_service.Context::stop();
      product->evaluate_service.join();
    }
    for (int step = 0; step < 3; ++step) product->i2c1.service();
    ASSERT_EQ(product->i2c1.serviceState(), 3);
  }
  using TimerClockedTest::step;
  void step() { product->i2c1.service(); }
  // Pin `pin` ("1" to "8") of expander `expander` (1 to 4) at a level.
  void level(int expander, int pin, bool high) { expanders[expander - 1]->setLevel(pin - 1, high); }
  std::uint8_t latch(int expander) { return expanders[expander - 1]->latch().at(0); }
};

}  // namespace test
