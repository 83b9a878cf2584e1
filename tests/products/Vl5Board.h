#pragma once
// The VL5 product on the simulated AM335x for the product's tests: the PRU
// firmware images in place (so that the PRU0 stand-in runs), under a test
// root that keeps the routines for the test. `make` runs the four start
// passes; `build` only the first, so that a test can watch the others.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "products/VL5.h"
#include "sim/GpioBank.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/ProductBoard.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"

namespace test {

struct Vl5Board : test::ProductBoard<VL5> {
  Vl5Board() : ProductBoard("vl5", {"vl5_pru0", "vl5_pru1"}) {}
  void build(VTree tree = VTree()) {
    construct(std::move(tree));
    product->init0();
  }
  void make(VTree tree = VTree()) {
    build(std::move(tree));
    product->init1();
    product->init2();
    product->init3();
  }
  sim::GpioBank& bank(const char* name) { return *simulated->memory().model<sim::GpioBank>(name); }
  // The word of a pad register as the control module holds it.
  std::uint32_t padRegister(std::uint32_t physical) {
    return *reinterpret_cast<const std::uint32_t*>(simulated->memory().host(physical, 4));
  }
};

}  // namespace test
