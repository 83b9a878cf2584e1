#pragma once
// A product below the program's root, whose "evaluate_period" a product's
// start pass may set: the fixture counts that IO's change events during the
// passes after the product's first, the one in which its tree is built.
//
//   struct Ey730UnderRoot : test::ProductUnderRoot<EY730> {
//     Ey730UnderRoot() : ProductUnderRoot("ey730", {"ey730_pru0", "zek6_pru1"}) {}
//   };

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Root.h"
#include "support/BareRoot.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"

namespace test {

template <class Product>
struct ProductUnderRoot : ClockedTest {
  ProductUnderRoot(std::string name, std::vector<std::string> firmware)
      : name_(std::move(name)), firmware_(std::move(firmware)) {}

  DeviceRoot device;
  SimulatedBoard simulated;
  std::unique_ptr<Root> root;
  std::unique_ptr<Product> product;
  int period_changes = 0;

  void SetUp() override {
    ClockedTest::SetUp();
    install_stub_firmware(device, firmware_);
    root = bare_root();
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    stop_and_destroy(product);
    root.reset();
    ClockedTest::TearDown();
  }
  // Builds the product from the configuration and starts it; the change
  // events of the root's period during its start passes.
  int startCountingPeriodChanges(VTree configuration = VTree()) {
    configuration.setParent(root.get());
    configuration.set("name", name_);
    product = std::make_unique<Product>(configuration);
    product->init0();
    root->evaluate_period.value.get(EVENT_VALUE_CHANGED).connect([this] { ++period_changes; });
    product->init1();
    product->init2();
    product->init3();
    return period_changes;
  }

 private:
  std::string name_;
  std::vector<std::string> firmware_;
};

}  // namespace test
