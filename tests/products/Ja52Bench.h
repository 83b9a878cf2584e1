#pragma once
// The helium chamber controller on the simulated AM335x with its simulated
// chamber, stepped by hand: each step moves the chamber (and the VL90
// firmware stand-in) on by the step's sim time, hands the DAC setpoints to
// the stand-in, reads the ADC words and the expanders, moves the timers'
// clock by the same time and runs one evaluation of the controller. The
// oxygen sensor's lines are handed to the controller's parser by the test
// (its poll thread waits on a quiet port), so nothing runs behind the test's
// back but the blink and bus routines, which the test root keeps.
//
// The root notes the delays asked of setTimeout and keeps the functions for
// the test to run; logEvent's notifications are kept with their category.

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "products/JA52.h"
#include "products/NotingRoot.h"
#include "sim/HeliumChamber.h"
#include "sim/I2CBus.h"
#include "sim/PortExpanderChip.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TimerClock.h"

namespace test {

class Ja52Root : public NotingRoot {
 public:
  void setTimeout(std::uint64_t delay_ms, std::function<void()> function) override {
    delays.push_back(delay_ms);
    timeouts.push_back(std::move(function));
  }
  std::vector<std::uint64_t> delays;
  std::vector<std::function<void()>> timeouts;
};

class Ja52Bench : public TimerClockedTest {
 protected:
  void SetUp() override {
    TimerClockedTest::SetUp();
    install_stub_firmware(device, {"vl90_pru0"});
    sim::I2CBus& bus = board->addI2CBus("/dev/i2c2");
    const std::pair<unsigned, const char*> expanders[] = {{32, "ja52/rev_level"}, {33, "ja52/din1"},
                                                          {34, "ja52/din2"},      {35, "ja52/dout1"},
                                                          {36, "ja52/dout2"},     {37, "ja52/transceiver"},
                                                          {38, "ja52/u53"}};
    for (const auto& [address, name] : expanders)
      bus.attach(address, std::make_shared<sim::QuasiPortChip>(1, &board->analog(), name));
    board->addSerialPort("/dev/ser5");
    chamber = std::make_shared<sim::HeliumChamber>(board.machine(), sim::HeliumChamber::Settings{});
    board->startFirmware(chamber, sim::FirmwareSite{&board.machine()});
  }
  void TearDown() override {
    stop_and_destroy(ja52, &root.async);
    board->stopFirmware(chamber);
    TimerClockedTest::TearDown();
  }

  // A chamber of other settings in place of the default one. The flow
  // controllers' PID steps on the real clock, on which a stepped test runs
  // far faster than its sim time: its integral hardly grows, so a purge
  // runs on the proportional part, which fills a chamber of 1 cc in time.
  void replaceChamber(const sim::HeliumChamber::Settings& settings) {
    board->stopFirmware(chamber);
    chamber = std::make_shared<sim::HeliumChamber>(board.machine(), settings);
    board->startFirmware(chamber, sim::FirmwareSite{&board.machine()});
  }
  static sim::HeliumChamber::Settings smallChamber() {
    sim::HeliumChamber::Settings settings;
    settings.volume_cc = 1.0;
    return settings;
  }

  // The controller, started; its services stay paused.
  JA52& make(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", "ja52")
        .set("adc/poll/enabled/value", "false")
        .set("dac/poll/enabled/value", "false");
    ja52 = std::make_unique<JA52>(tree);
    ja52->init();
    for (int i = 0; i < 4; ++i) ja52->i2c2.service();
    return *ja52;
  }
  // One control step of `ms` of sim time.
  void step(unsigned ms = 10) {
    ja52->dac.writeAll();
    board->advance(ms);
    ja52->adc.readInputs();
    ja52->i2c2.service();
    TimerClockedTest::step(ms / 1000.0);
    ja52->evaluate();
  }
  // Steps for `seconds`, handing the oxygen sensor a line every sim second
  // unless `silent`.
  void run(double seconds, bool silent = false) {
    const int steps = static_cast<int>(seconds * 100 + 0.5);
    for (int i = 0; i < steps; ++i) {
      if (!silent && (since_line_ms_ += 10) >= 1000) {
        since_line_ms_ = 0;
        oxygen(chamber->oxygenPercent());
      }
      step();
    }
  }
  // Steps until the condition holds, at most `seconds`; whether it does.
  bool runUntil(const std::function<bool()>& condition, double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 10); ++i) {
      if (condition()) return true;
      run(0.1);
    }
    return condition();
  }
  // One line of the oxygen sensor with the percentage.
  void oxygen(double percent) { ja52->remote_sensor.luminox.parseLine(fmt::format("% {:.3f}", percent)); }
  // The remote sensor ready: a reading, the inputs in range.
  void ready(double percent = 20.9) {
    oxygen(percent);
    step();
  }
  std::string command() const { return ja52->command_state.value.get(); }
  std::string nodeState() const { return ja52->state.value.isUnset() ? "" : ja52->state.value.get(); }
  // The automatic start, as the root's context would run it.
  void runTimeouts() {
    auto pending = std::move(root.timeouts);
    root.timeouts.clear();
    for (auto& timeout : pending) timeout();
  }

  DeviceRoot device;
  SimulatedBoard board;
  Ja52Root root;
  std::shared_ptr<sim::HeliumChamber> chamber;
  std::unique_ptr<JA52> ja52;

 private:
  int since_line_ms_ = 0;
};

}  // namespace test
