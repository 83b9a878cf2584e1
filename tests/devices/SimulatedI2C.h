#pragma once
// A chip driver's surroundings for its tests: a device root, the simulated
// AM335x, the test root and the bus node of "/dev/i2c1" under it, stepped by
// hand. Drivers are made as children of `bus`; `open` brings the bus to its
// ready state (its third step) and `step` runs one more bus step.

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>

#include "devices/I2CBus.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"
#include "test/Test.h"

namespace test {

struct SimulatedI2C : ClockedTest {
  DeviceRoot device;
  SimulatedBoard board;
  TestRoot root;
  I2CBus bus{named(&root, "i2c1").set("device_file/value", "/dev/i2c1")};

  void TearDown() override {
    root.async.stop();
    root.async.join();
    ClockedTest::TearDown();
  }
  sim::I2CBus& simulated() { return *board->i2cBus("/dev/i2c1"); }
  // Starts the tree once: the bus registers its routine.
  void start() {
    if (started) return;
    root.init();
    started = true;
  }
  // Starts the tree and opens the bus.
  void open() {
    start();
    for (int i = 0; i < 3; ++i) step();
  }
  bool started = false;
  void step() { routine(50)(); }
  // The routine registered with the period (the bus's is 50 ms).
  std::function<void()>& routine(std::uint16_t period_ms) {
    for (std::size_t i = 0; i < root.routine_periods.size(); ++i)
      if (root.routine_periods[i] == period_ms) return root.routines[i];
    throw std::out_of_range("no routine of that period");
  }
  // Runs a self-test to its end on the root's general context.
  bool run(::Test& check) {
    check.start();
    // A check shows its result in its last task; the run itself ends in a
    // later handler, which still touches the check after clearing the flag.
    bool ended = wait_until(
        [&] { return !check.running() && !check.isRunning() && check.state.value.get() != "untested"; },
        std::chrono::milliseconds(30000));
    // Let the handler that ended the run return.
    std::atomic<bool> drained{false};
    boost::asio::post(root.async.ioContext(), [&drained] { drained = true; });
    wait_until([&] { return drained.load(); }, std::chrono::milliseconds(30000));
    return ended;
  }
  // The transfers to one address since the last clear.
  std::vector<sim::I2CTransfer> transfersTo(std::uint32_t address) {
    std::vector<sim::I2CTransfer> out;
    for (auto& t : simulated().transfers())
      if (t.address == address && (t.kind == sim::I2CTransfer::Kind::send || t.kind == sim::I2CTransfer::Kind::recv))
        out.push_back(t);
    return out;
  }
};

}  // namespace test
