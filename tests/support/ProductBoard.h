#pragma once
// A product on the simulated board for the products' tests: the device root
// with the stub images of the product's PRU firmware (so that the simulated
// PRUs run their stand-ins), the board, a root that keeps the routines for
// the test, and the product itself, stopped and destroyed at tear-down
// before the root's loop ends.
//
//   struct Nw5Product : test::ProductBoard<NW5> {
//     Nw5Product() : ProductBoard("nw5", {"nw5_pru0", "nw5_pru1"}) {}
//   };

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/VTree.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"

namespace test {

template <class Product, class Root = TestRoot>
class ProductBoard : public ClockedTest {
 public:
  DeviceRoot device;
  SimulatedBoard simulated;
  Root root;
  std::unique_ptr<Product> product;

 protected:
  ProductBoard(std::string name, std::vector<std::string> firmware)
      : name_(std::move(name)), firmware_(std::move(firmware)) {}

  void SetUp() override {
    ClockedTest::SetUp();
    install_stub_firmware(device, firmware_);
  }
  void TearDown() override {
    stop_and_destroy(product, &root.async);
    ClockedTest::TearDown();
  }
  // A new product from `tree` under the root, under the board's name; none
  // of its start passes has run.
  void construct(VTree tree) {
    stop_and_destroy(product);
    tree.setParent(&root);
    tree.set("name", name_);
    product = std::make_unique<Product>(tree);
  }

 private:
  std::string name_;
  std::vector<std::string> firmware_;
};

}  // namespace test
