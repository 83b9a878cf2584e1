#pragma once
// A product on the simulated AM335x for its calibration's tests: the firmware
// images in place, so that the PRU stand-ins convert the analog world's
// inputs, and where a test asks for it the machine in real time with the
// board's packet routine run on a thread of the test, as the root's routine
// worker runs it. The root keeps the notifications. The tests of the four
// model calibrations share it.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NotingRoot.h"
#include "core/SequenceNode.h"
#include "devices/ZEK5ADC.h"
#include "sim/SignalSources.h"
#include "sim/SourceMeter.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/WaitUntil.h"

namespace test {

template <class Product>
struct CalibrationBoard : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::NotingRoot root;
  std::unique_ptr<Product> product;
  std::atomic<bool> polling{false};
  std::thread poller;

  // The firmware images and the period and priority of the board's packet routine.
  CalibrationBoard(std::initializer_list<const char*> images, std::uint16_t packet_period_ms, int packet_priority)
      : images_(images.begin(), images.end()),
        packet_period_ms_(packet_period_ms),
        packet_priority_(packet_priority) {}

  void SetUp() override {
    test::ClockedTest::SetUp();
    test::install_stub_firmware(device, images_);
  }
  void TearDown() override {
    if (product) {
      // A stop puts the settings back on the root's context: waited for, so
      // that nothing queued there outlives the product.
      product->template forEachChildNodeRecursive<SequenceNode>([](SequenceNode* sequence) {
        if (sequence->running()) sequence->stop();
      });
      drainGeneralContext();
    }
    stopAcquisition();
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }

  void makeProduct(const char* name, VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", name);
    test::stop_and_destroy(product);
    product = std::make_unique<Product>(tree);
    product->init();
  }

  // Waits until what was posted to the root's general context so far has run.
  void drainGeneralContext() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    boost::asio::post(*root.generalContext(), [done] { done->store(true); });
    EXPECT_TRUE(test::wait_until([&] { return done->load(); }));
  }
  // Waits until the sequence has ended and its restore has run.
  bool ended(SequenceNode& sequence, std::chrono::seconds limit) {
    const bool done = test::wait_until([&] { return !sequence.running(); }, limit);
    drainGeneralContext();
    return done;
  }

  // The machine in real time and the board's packet routine on a thread.
  void startAcquisition() {
    simulated->startRealTime();
    polling.store(true);
    poller = std::thread([this] {
      while (polling.load()) {
        xtime::now(xtime::cached_ns);
        for (std::size_t i = 0; i < root.routines.size(); ++i)
          if (root.routine_periods[i] == packet_period_ms_ && root.routine_priorities[i] == packet_priority_)
            root.routines[i]();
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

 private:
  std::vector<std::string> images_;
  std::uint16_t packet_period_ms_;
  int packet_priority_;
};

// What a board's input sees of the meter's output: `gain` times its voltage
// or current, an amplifier whose gain is that far off.
class ScaledMeterSource : public sim::SignalSource {
 public:
  ScaledMeterSource(const sim::SourceMeter& meter, sim::SourceMeter::Function quantity, double gain)
      : meter_(meter), quantity_(quantity), gain_(gain) {}
  double sample(std::uint64_t) const override {
    return gain_ * (quantity_ == sim::SourceMeter::Function::current ? meter_.outputCurrent() : meter_.outputVoltage());
  }

 private:
  const sim::SourceMeter& meter_;
  sim::SourceMeter::Function quantity_;
  double gain_;
};

// A product on the ZEK5 base board (NZ8, VZ5, NR31): its stand-in converts
// "zek5/in1" .. "zek5/in8" in volts. The images of both PRU 0 firmwares are
// in place, the board's and the VZ5's.
template <class Product>
struct Zek5CalibrationBoard : CalibrationBoard<Product> {
  // The inbox's 1 ms routine.
  Zek5CalibrationBoard() : CalibrationBoard<Product>({"zek5_pru0", "vz5_pru0", "zek5_pru1"}, 1, 80) {}

  ZEK5ADC& adc() { return this->product->adc; }
  AnalogInIO& channel(std::size_t i) { return this->product->adc.channels[i]; }
  void setInput(std::size_t i, double volts) {
    this->simulated->analog().setSource("zek5/in" + std::to_string(i + 1),
                                        std::make_shared<sim::ConstantSource>(volts));
  }
};

}  // namespace test
