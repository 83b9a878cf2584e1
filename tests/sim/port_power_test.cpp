// The power ports of the distribution unit as the board sees them: the
// outputs that power the ports, the plug and press switches on the
// expanders' pins, and the overcurrent sense line of one port.
#include "sim/PortPower.h"

#include <gtest/gtest.h>

#include "sim/GpioBank.h"
#include "sim/I2CBus.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/PortExpanderChip.h"
#include "std/platform/registers.h"
#include "support/DeviceRoot.h"
#include "std/mio.h"

namespace {

constexpr const char* kPortPowerDocument = R"({
  "chips": {"/dev/i2c2": [{"kind": "pcf8575", "address": 32, "name": "pdu/jacks"},
                          {"kind": "pcf8575", "address": 33, "name": "pdu/buttons"}]},
  "port power": {
    "ports": [{"output": "gpio1/13", "jack": "pdu/jacks/in13", "button": "pdu/buttons/in1", "plugged": true},
              {"output": "gpio3/16", "jack": "pdu/jacks/in12", "button": "pdu/buttons/in0"}],
    "overcurrent": {"port": 2, "sense": "gpio3/17", "load": 0.5, "limit": 2}
  }
})";

std::uint16_t port_power_pins(sim::Machine& machine, unsigned address) {
  auto chip = std::dynamic_pointer_cast<sim::QuasiPortChip>(machine.i2cBus("/dev/i2c2")->chip(address));
  const std::vector<std::uint8_t> pins = chip->pins();
  return static_cast<std::uint16_t>(pins[0] | pins[1] << 8);
}

TEST(PortPowerModel, SwitchesDriveTheExpanderPinsAndTheOutputsPowerThePorts) {
  test::DeviceRoot device;
  sim::Machine machine(sim::MachineConfig::parse(kPortPowerDocument, nullptr));
  sim::PortPower* ports = machine.portPower();
  ASSERT_NE(ports, nullptr);
  ASSERT_EQ(ports->ports(), 2u);
  // Port 1 plugged at start, port 2 not; no button pressed. Pins not wired
  // stay at their pull-ups.
  EXPECT_EQ(port_power_pins(machine, 32) & 0x3000, 0x2000);
  EXPECT_EQ(port_power_pins(machine, 33) & 0x0003, 0x0000);
  ports->setPlugged(2, true);
  ports->setPressed(1, true);
  EXPECT_EQ(port_power_pins(machine, 32) & 0x3000, 0x3000);
  EXPECT_EQ(port_power_pins(machine, 33) & 0x0003, 0x0002);
  ports->setPlugged(1, false);
  ports->setPressed(1, false);
  ports->setPressed(7, true);  // no such port
  EXPECT_EQ(port_power_pins(machine, 32) & 0x3000, 0x1000);
  EXPECT_EQ(port_power_pins(machine, 33) & 0x0003, 0x0000);

  // A port is powered while its line drives high.
  sim::GpioBank& gpio1 = *machine.memory().model<sim::GpioBank>("gpio1");
  EXPECT_FALSE(ports->powered(1));
  gpio1.setInput(13, true);  // an input's level powers nothing
  EXPECT_FALSE(ports->powered(1));
}

TEST(PortPowerModel, TheLoadAboveItsLimitPullsTheSenseLineLow) {
  test::DeviceRoot device;
  auto machine = std::make_shared<sim::Machine>(sim::MachineConfig::parse(kPortPowerDocument, nullptr));
  const sim::MachineScope scope(machine);
  sim::PortPower& ports = *machine->portPower();
  sim::GpioBank& gpio3 = *machine->memory().model<sim::GpioBank>("gpio3");
  // The program's view: line 16 an output driven high, line 17 read.
  mio::with_mapping(0x1000, 0x481AE000, [&](mio::Address& bank) {
    const auto sense = [&] { return (reg::read32(bank + sim::GpioBank::DATAIN) >> 17) & 1; };
    EXPECT_EQ(sense(), 1u);
    ports.setLoadCurrent(3.0);
    EXPECT_EQ(sense(), 1u) << "an unpowered port draws nothing";
    reg::write32(bank + sim::GpioBank::OE, ~(1u << 16));
    reg::write32(bank + sim::GpioBank::SETDATAOUT, 1u << 16);
    EXPECT_TRUE(ports.powered(2));
    EXPECT_EQ(sense(), 0u);
    ports.setLoadCurrent(2.0);  // at the limit, not above it
    EXPECT_EQ(sense(), 1u);
    ports.setLoadCurrent(2.5);
    EXPECT_EQ(sense(), 0u);
    reg::write32(bank + sim::GpioBank::CLEARDATAOUT, 1u << 16);
    EXPECT_EQ(sense(), 1u);
  });
  EXPECT_TRUE(gpio3.outputEnabled(16));
}

TEST(PortPowerModel, AnEntryThatCannotBeTakenIsLeftOut) {
  test::DeviceRoot device;
  for (const char* document :
       {R"({"port power": {"ports": [{"output": "gpio9/1", "jack": "a/in0", "button": "b/in0"}]}})",
        R"({"port power": {"ports": [{"output": "gpio1/1", "jack": "", "button": "b/in0"}]}})",
        R"({"port power": {"ports": [{"output": "gpio1/1", "jack": "a/in0", "button": "b/in0"}],
                           "overcurrent": {"port": 2, "sense": "gpio3/17"}}})"}) {
    sim::Machine machine(sim::MachineConfig::parse(document, nullptr));
    EXPECT_EQ(machine.portPower(), nullptr) << document;
  }
  sim::Machine none(sim::MachineConfig::parse("{}", nullptr));
  EXPECT_EQ(none.portPower(), nullptr);
}

}  // namespace
