#pragma once
// The NW5 product on the simulated AM335x for its calibration's tests: the
// firmware images in place (so that the PRU0 stand-in runs) and, where a test
// asks for it, the machine in real time with the board's packet routine run
// on a thread of the test, as the root's service worker runs it.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/ButtonIO.h"
#include "products/NW5.h"
#include "pru/PRUICSS.h"
#include "sim/Nw5Firmware.h"
#include "sim/PruSubsystem.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"
#include "support/StopAndDestroy.h"

namespace test {

struct Nw5CalibrationBoard : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::unique_ptr<NW5> product;
  // An option of the input's front-end selection that is no front end.
  std::unique_ptr<ButtonIO> no_frontend;
  std::atomic<bool> polling{false};
  std::thread poller;

  void SetUp() override {
    test::ClockedTest::SetUp();
    test::install_stub_firmware(device, {"nw5_pru0", "nw5_pru1"});
  }
  void TearDown() override {
    if (product) {
      // A stop puts the settings back on the root's context: waited for, so
      // that nothing queued there outlives the product.
      for (SequenceNode* sequence : {&cal().offset_sequence, &input().calibrate_input_sequence})
        if (sequence->running()) sequence->stop();
      drainGeneralContext();
    }
    stopAcquisition();
    no_frontend.reset();
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }

  // Waits until what was posted to the root's general context so far has
  // run (a stopped run's restore among it).
  void drainGeneralContext() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    boost::asio::post(*root.generalContext(), [done] { done->store(true); });
    EXPECT_TRUE(test::wait_until([&] { return done->load(); }));
  }

  // `with_plain_option`: the input's front-end selection gets the option
  // "none", which is no front end.
  void make(VTree tree = VTree(), bool with_plain_option = false) {
    tree.setParent(&root);
    tree.set("name", "nw5");
    test::stop_and_destroy(product);
    product = std::make_unique<NW5>(tree);
    if (with_plain_option) no_frontend = std::make_unique<ButtonIO>(VTree(&input().frontend).set("name", "none"));
    product->init();
  }
  NW5ADC& adc() { return product->adc; }
  AnalogInIO& input() { return product->adc.channels1; }
  NW5Calibration& cal() { return product->calibration; }
  TIAFrontendIO& frontend(const std::string& name) {
    return *dynamic_cast<TIAFrontendIO*>(input().frontend.findChild(name));
  }
  sim::Nw5Firmware& firmware() {
    auto* pruss = static_cast<sim::PruSubsystem*>(simulated->memory().block("pruss")->model());
    return *std::static_pointer_cast<sim::Nw5Firmware>(pruss->firmware(0));
  }

  // The machine in real time and the board's routines on a thread.
  void startAcquisition() {
    simulated->startRealTime();
    polling.store(true);
    poller = std::thread([this] {
      auto slow = std::chrono::steady_clock::now();
      while (polling.load()) {
        xtime::now(xtime::cached_ns);
        adc().processPackets();
        if (std::chrono::steady_clock::now() - slow > std::chrono::milliseconds(100)) {
          adc().processUnbufferedADCData();
          slow = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  void stopAcquisition() {
    if (!poller.joinable()) return;
    polling.store(false);
    poller.join();
    simulated->stopRealTime();
  }
};

}  // namespace test
