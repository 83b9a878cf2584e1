#pragma once
// The SZ8 product on the simulated AM335x for the product's and its
// calibration's tests: the PRU firmware images in place and the root's
// timeouts left to the test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Ev6Board.h"
#include "products/SZ8.h"
#include "support/StubFirmware.h"
#include "support/StopAndDestroy.h"

namespace test {

struct SZ8Board : test::ClockedTest {
  void SetUp() override {
    test::ClockedTest::SetUp();
    test::install_stub_firmware(device, {"sz8_pru0", "zek6_pru0", "zek6_pru1"});
  }
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }
  void make(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", "sz8");
    test::stop_and_destroy(product);
    product = std::make_unique<SZ8>(tree);
    product->init();
  }
  SZ8ADC& adc() { return product->sz8_adc; }

  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::DeferringRoot root;
  std::unique_ptr<SZ8> product;
};

}  // namespace test
