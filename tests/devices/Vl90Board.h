#pragma once
// The VL90 product on the simulated AM335x under a real root, for its
// boards' tests: made up to the pass that maps its PRU subsystem (or short
// of it), and optionally started with its threads.

#include <gtest/gtest.h>

#include <memory>

#include "core/Root.h"
#include "products/VL90.h"
#include "support/BareRoot.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"

namespace test {

struct Vl90Board : ClockedTest {
  DeviceRoot device_root;
  SimulatedBoard board;
  std::unique_ptr<Root> root;
  std::unique_ptr<VL90> vl90;

  void SetUp() override {
    ClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    if (vl90 && vl90->isInitialized()) vl90->stop();
    vl90.reset();
    root.reset();
    ClockedTest::TearDown();
  }
  void make(VTree tree = VTree(), bool mapped = true, bool started = false) {
    tree.setParent(root.get());
    tree.set("name", "vl90");
    vl90 = std::make_unique<VL90>(tree);
    vl90->init0();
    vl90->init1();
    if (mapped) vl90->init2();
    if (started) vl90->init3();
  }
};

}  // namespace test
