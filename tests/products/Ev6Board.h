#pragma once
// The EV6 product on the simulated AM335x for the board's and the product's
// tests: the PRU0 firmware image in place (so that the stand-in runs when
// the test advances the machine), constant currents on both inputs, the
// board's routines and the root's timeouts left to the test.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "products/EV6.h"
#include "pru/PRUICSS.h"
#include "sim/DmTimer.h"
#include "sim/EV6Firmware.h"
#include "sim/GpioBank.h"
#include "sim/PruContract.h"
#include "support/ClockedTest.h"
#include "support/DeferringRoot.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/StopAndDestroy.h"

namespace test {

struct EV6Board : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::DeferringRoot root;
  std::unique_ptr<EV6> product;

  void SetUp() override {
    test::ClockedTest::SetUp();
    test::install_stub_firmware(device, {"ev6_pru0"});
    setCurrent(0, 30e-9);
    setCurrent(1, 60e-9);
  }
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }

  void make(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", "ev6");
    test::stop_and_destroy(product);
    product = std::make_unique<EV6>(tree);
    product->init();
  }
  EV6ADC& adc() { return product->adc; }
  void setCurrent(unsigned i, double amperes) {
    simulated->analog().setSource(sim::EV6Firmware::inputName(i), std::make_shared<sim::ConstantSource>(amperes));
  }
  std::uint8_t* shared() { return product->pruss.shared_ram.load(); }
  std::uint32_t sharedWord(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared() + offset)).load();
  }
  void setSharedWord(std::uint32_t offset, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared() + offset)).store(value);
  }
  std::uint8_t readyByte() { return shared()[PRUICSS::kInboxControl + sim::pru::inbox::kReady]; }
  // One packet into the product's inbox as the firmware writes it.
  void push(std::uint32_t flags, float first, float second) {
    const std::uint32_t packet[3] = {flags, std::bit_cast<std::uint32_t>(first), std::bit_cast<std::uint32_t>(second)};
    ASSERT_EQ(sim::InboxWriter(simulated->memory(), shared() + PRUICSS::kInboxControl, 3).write(packet),
              sim::InboxWriter::Result::written);
  }
  void pushMany(unsigned n, float value) {
    for (unsigned p = 0; p < n; ++p) push(0, value, value);
  }
  // The output frequency of the simulated conversion timer.
  double conversionTimer() { return simulated->memory().model<sim::DmTimer>("dmtimer5")->outputFrequency(); }
  // The code the three simulated range lines carry.
  unsigned rangeLines() {
    sim::GpioBank* bank0 = simulated->memory().model<sim::GpioBank>("gpio0");
    sim::GpioBank* bank1 = simulated->memory().model<sim::GpioBank>("gpio1");
    return (bank0->level(31) ? 1u : 0u) | (bank1->level(28) ? 2u : 0u) | (bank0->level(30) ? 4u : 0u);
  }
};

}  // namespace test
