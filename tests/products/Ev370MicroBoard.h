#pragma once
// The EV370-MICRO product on the simulated AM335x under a test root, made
// and started with its firmware image in place; the board's routines and
// the product's GPIO routine are left to the test (the root keeps them).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "products/EV370Micro.h"
#include "sim/Ev370Firmware.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"

namespace test {

struct Ev370MicroBoard : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::unique_ptr<EV370Micro> product;

  void SetUp() override {
    test::ClockedTest::SetUp();
    test::install_stub_firmware(device, {"ev370_micro_pru0"});
    simulated->analog().setSource(sim::ev370::kSource, std::make_shared<sim::ConstantSource>(0.0));
  }
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }

  void make(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", "ev370");
    test::stop_and_destroy(product);
    product = std::make_unique<EV370Micro>(tree);
    product->init();
  }
  EV370ADC& adc() { return product->adc; }
  EV370Calibration& cal() { return product->calibration; }
  std::vector<double> gains(std::size_t channel) {
    return cal().channel_coefficients[channel].gain.value_array.value.get();
  }
  // The board channel that reads `input` under the active mapping, found by
  // search rather than through the inverse table.
  std::int32_t channelReading(std::int32_t input) {
    for (std::uint32_t c = 0; c < EV370ADC::kChannels; ++c)
      if (adc().pin_mapping_mode.mapIndex(c) == input) return static_cast<std::int32_t>(c);
    return -1;
  }
  // The channel that reads the same input in another mapping.
  static std::int32_t sameInput(const PinMappingIO& from, std::uint32_t channel, const PinMappingIO& to) {
    const std::int32_t input = from.mapIndex(channel);
    for (std::uint32_t c = 0; c < EV370ADC::kChannels; ++c)
      if (to.mapIndex(c) == input) return static_cast<std::int32_t>(c);
    return -1;
  }
};

}  // namespace test
