#pragma once
// A product whose front end converts one input current (the NW5, the NZ5) on
// the simulated AM335x for the board's tests: the PRU firmware images in
// place (so that the stand-ins run), a constant current on the input, and
// the values the product's channel publishes, with their times. The test's
// fixture names the channel and adds what its board needs.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/SelectIO.h"
#include "devices/AnalogInIO.h"
#include "sim/SignalSources.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/StopAndDestroy.h"

namespace test {

template <class Product>
struct CurrentInputBoard : ClockedTest {
  DeviceRoot device;
  SimulatedBoard simulated;
  TestRoot root;
  std::unique_ptr<Product> product;
  // The values the channel published, with their times.
  std::vector<std::pair<float, std::uint64_t>> published;

  // `name`: the product's node; `firmware`: the images it loads; `input`:
  // the simulated source of the input current.
  CurrentInputBoard(std::string name, std::vector<std::string> firmware, std::string input)
      : name_(std::move(name)), firmware_(std::move(firmware)), input_(std::move(input)) {}

  void SetUp() override {
    ClockedTest::SetUp();
    test::install_stub_firmware(device, firmware_);
    setCurrent(3e-6);
  }
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    ClockedTest::TearDown();
  }

  void make(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", name_);
    test::stop_and_destroy(product);
    product = std::make_unique<Product>(tree);
    product->init();
    channel().value.get(EVENT_VALUE_CHANGED).connect(
        [this] { published.emplace_back(channel().value.get(), channel().value.timestamp()); });
  }
  void setCurrent(double amperes) {
    simulated->analog().setSource(input_, std::make_shared<sim::ConstantSource>(amperes));
  }
  // The input's channel of the product.
  virtual AnalogInIO& channel() = 0;

  // Each option of the units select sets the channel's units, its table's
  // units and its format.
  void expectUnitsOf(SelectIO& adc_unit) {
    struct Case {
      const char* option;
      const char* units;
      const char* lut_units;
      const char* format;
    } cases[] = {{"pa", "pA", "uA", "+.4f"}, {"na", "nA", "uA", "+.4f"}, {"ua", "\u00b5A", "uA", "+.4f"},
                 {"ma", "mA", "uA", "+.4f"}, {"a", "A", "uA", "+.4e"},   {"v", "V", "V", "+.4f"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.option);
      adc_unit.value.set(c.option);
      EXPECT_EQ(channel().units.get(), c.units);
      EXPECT_EQ(channel().lut_units.value.get(), c.lut_units);
      EXPECT_EQ(channel().format.get(), c.format);
    }
  }

 private:
  std::string name_;
  std::vector<std::string> firmware_;
  std::string input_;
};

}  // namespace test
