#pragma once
// The beam-range product on the simulated AM335x under a test root, made and
// started with its firmware image in place, in a device root of its own (its
// database file and reports land there). The root's "mode" options are
// started so that their labels, colours and icons are there to mirror; the
// select itself is not, so that a value naming no option stays as written.

#include <gtest/gtest.h>

#include <memory>

#include "products/gql/GQL.h"
#include "sim/Ev370Firmware.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"

#include "std/filesystem.h"

namespace test {

struct GqlBoard : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::unique_ptr<GQL> product;

  void SetUp() override {
    test::ClockedTest::SetUp();
    test::install_stub_firmware(device, {"ev370_micro_pru0"});
    // The device's store folders, which the product's database and reports live in.
    for (const char* folder : {"/root/config", "/root/reports"}) filesystem::create_dir(device.path(folder));
    simulated->analog().setSource(sim::ev370::kSource, std::make_shared<sim::ConstantSource>(0.0));
    for (ButtonIO* option : {&root.admin.develop, &root.admin.product, &root.admin.medical}) option->init();
    root.admin.mode.value.set("develop");
  }
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }

  void make(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", "gql");
    test::stop_and_destroy(product);
    product = std::make_unique<GQL>(tree);
    product->init();
  }
};

}  // namespace test
