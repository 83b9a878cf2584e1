// The ten-loop controller's watchdog surroundings on the simulated AM572x:
// the firmware that tickles, the safety-relay watchdog that reports on an
// expander pin, and the hard relay whose active-low coil and inverted sense
// contact sit on a GPIO line and the same expander.

#include "sim/SafetyWatchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/Firmware.h"
#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/RelayWiring.h"
#include "sim/WatchdogTickleFirmware.h"
#include "support/CapturedOutput.h"

namespace {

constexpr std::uint64_t kWatchdogGpio4 = 0x48059000;
constexpr std::uint64_t kWatchdogGpio2 = 0x48055000;
constexpr std::uint64_t kWatchdogPruss1 = 0x4B200000;

const std::string kWatchdogDocument = R"({
  "profile": "TI-DRA74X-AM572X-EVM",
  "chips": {"/dev/i2c2": [{"kind": "pcf8574", "address": 34, "name": "sw910/relay_status_bits"}]},
  "safety watchdog": {"tickle": "gpio4/8", "reset": "gpio4/9", "status": "sw910/relay_status_bits/in1",
                      "timeout_ms": 250},
  "relays": {"hard_relay": {"coil": "gpio2/31", "coil_active_low": true, "sense": "sw910/relay_status_bits/in4",
                            "inverted_sense": true, "delay_ms": 10}}
})";

struct WatchdogBench {
  sim::Machine machine{sim::MachineConfig::parse(kWatchdogDocument, nullptr)};
  sim::GpioBank& gpio4 = *machine.memory().model<sim::GpioBank>("gpio4");
  std::shared_ptr<sim::FirmwareModel> tickler = sim::FirmwareRegistry::make("sw910_watchdog");

  WatchdogBench() {
    // The program's outputs: the tickle and reset lines, the hard relay's coil.
    store(kWatchdogGpio4 + sim::GpioBank::OE, ~((1u << 8) | (1u << 9)));
    store(kWatchdogGpio2 + sim::GpioBank::OE, ~(1u << 31));
    store(kWatchdogGpio2 + sim::GpioBank::SETDATAOUT, 1u << 31);
  }
  void store(std::uint64_t physical, std::uint32_t value) {
    machine.memory().store(machine.memory().host(physical, 4), 4, value);
  }
  // The relay status byte as the program reads it over the bus.
  std::uint8_t statusBits() {
    std::uint8_t byte = 0;
    EXPECT_EQ(machine.i2cBus("/dev/i2c2")->recv(34, &byte, 1, true), 0);
    return byte;
  }
  bool status() { return statusBits() & 0x02; }
  void startTickles() { machine.startFirmware(tickler, {&machine, kWatchdogPruss1, 0}); }
  void stopTickles() { machine.stopFirmware(tickler); }
  void resetPulse(std::uint64_t ms = 1000) {
    store(kWatchdogGpio4 + sim::GpioBank::SETDATAOUT, 1u << 9);
    machine.advance(ms);
    store(kWatchdogGpio4 + sim::GpioBank::CLEARDATAOUT, 1u << 9);
  }
};

TEST(WatchdogTickleFirmware, TogglesTheTickleLineEvery100Milliseconds) {
  WatchdogBench bench;
  ASSERT_NE(bench.tickler, nullptr);
  std::vector<bool> edges;
  // The bench's machine, and with it the bank, goes after `edges`: the
  // listener is removed below.
  const int listener = bench.gpio4.addListener([&](unsigned line, bool level) {
    if (line == sim::WatchdogTickleFirmware::kTickleLine) edges.push_back(level);
  });
  bench.startTickles();
  bench.machine.advance(99);
  EXPECT_TRUE(edges.empty());
  bench.machine.advance(901);
  EXPECT_EQ(edges, (std::vector<bool>{true, false, true, false, true, false, true, false, true, false}));
  bench.stopTickles();
  bench.machine.advance(500);
  EXPECT_EQ(edges.size(), 10u);
  bench.gpio4.removeListener(listener);
}

TEST(SafetyWatchdog, LatchesWhenTicklesStopAndUnlatchesOnAResetWhileTheyArrive) {
  WatchdogBench bench;
  sim::SafetyWatchdog* watchdog = bench.machine.safetyWatchdog();
  ASSERT_NE(watchdog, nullptr);
  // Latched from power-up, tickles or not.
  EXPECT_TRUE(watchdog->latched());
  EXPECT_FALSE(bench.status());
  bench.startTickles();
  bench.machine.advance(1000);
  EXPECT_FALSE(bench.status());

  // The pulse's leading edge does nothing; its end unlatches.
  bench.store(kWatchdogGpio4 + sim::GpioBank::SETDATAOUT, 1u << 9);
  bench.machine.advance(500);
  EXPECT_FALSE(bench.status());
  bench.store(kWatchdogGpio4 + sim::GpioBank::CLEARDATAOUT, 1u << 9);
  EXPECT_TRUE(bench.status());
  bench.machine.advance(3000);
  EXPECT_TRUE(bench.status());

  // Tickles stop: high for the time-out after the last one, then latched.
  bench.stopTickles();
  bench.machine.advance(150);
  EXPECT_TRUE(bench.status());
  bench.machine.advance(300);
  EXPECT_FALSE(bench.status());
  // No reset without tickles.
  bench.resetPulse();
  EXPECT_FALSE(bench.status());
  bench.startTickles();
  bench.machine.advance(1000);
  EXPECT_FALSE(bench.status());  // still latched
  bench.resetPulse();
  EXPECT_TRUE(bench.status());

  // A cut tickle wire looks the same as stopped tickles.
  watchdog->setTickleCut(true);
  bench.machine.advance(400);
  EXPECT_FALSE(bench.status());
  bench.resetPulse();
  EXPECT_FALSE(bench.status());
  watchdog->setTickleCut(false);
  bench.machine.advance(200);
  bench.resetPulse();
  EXPECT_TRUE(bench.status());
}

// The hard relay: its coil energised by a low line, its sense contact low
// for closed contacts on the expander's pin 5 (bit 4).
TEST(SafetyWatchdog, HardRelayOnItsLineAndSensePinWithAWeldFault) {
  WatchdogBench bench;
  sim::RelayWiring* relay = bench.machine.relay("hard_relay");
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(bench.machine.relay("soft_relay"), nullptr);
  EXPECT_TRUE(bench.statusBits() & 0x10);  // open
  bench.store(kWatchdogGpio2 + sim::GpioBank::CLEARDATAOUT, 1u << 31);
  bench.machine.advance(9);
  EXPECT_TRUE(bench.statusBits() & 0x10);
  bench.machine.advance(2);
  EXPECT_FALSE(bench.statusBits() & 0x10);
  EXPECT_TRUE(relay->relay().contactsClosed());

  relay->relay().setWelded(true);
  bench.store(kWatchdogGpio2 + sim::GpioBank::SETDATAOUT, 1u << 31);
  bench.machine.advance(100);
  EXPECT_FALSE(bench.statusBits() & 0x10);  // still closed
  relay->relay().setWelded(false);
  bench.machine.advance(11);
  EXPECT_TRUE(bench.statusBits() & 0x10);
}

TEST(SafetyWatchdog, UndrivenActiveLowCoilStaysOffAndBadSectionsAreReported) {
  {
    // No program yet: the coil line is an input, pulled up.
    sim::Machine machine(sim::MachineConfig::parse(kWatchdogDocument, nullptr));
    machine.advance(100);
    EXPECT_FALSE(machine.relay("hard_relay")->relay().contactsClosed());
  }
  test::CapturedOutput output;
  sim::Machine machine(sim::MachineConfig::parse(R"({
    "profile": "TI-DRA74X-AM572X-EVM",
    "safety watchdog": {"tickle": "gpio9/8", "reset": "gpio4/9", "status": "x/in1"},
    "relays": {"bad": {"coil": "gpio2/31"}, "welded": {"coil": "gpio2/30", "sense": "gpio3/1", "welded": true}}
  })", nullptr));
  EXPECT_EQ(machine.safetyWatchdog(), nullptr);
  EXPECT_EQ(machine.relay("bad"), nullptr);
  ASSERT_NE(machine.relay("welded"), nullptr);
  EXPECT_TRUE(machine.relay("welded")->relay().welded());
  std::vector<std::string> errors;
  for (const std::string& message : output.messages())
    if (message.rfind("Error: ", 0) == 0) errors.push_back(message);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("safety watchdog"), std::string::npos);
  EXPECT_NE(errors[1].find("relay bad"), std::string::npos);
}

}  // namespace
