// The simulated Hall probe on its connector: its two voltages, the gain bit
// of its expander, its plug switch and plug input, its memory record and its
// section of "sim/machine.json".
#include "sim/HallProbeHead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/SignalSources.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

constexpr const char* kHeadBus = "/dev/i2c2";

// Assembles a little-endian word, so 98 03 E6 11 gives 0x11E60398. Each byte is widened before its
// shift, since a promoted int could not hold a top byte of 0x80 or more shifted by 24. The caller
// must make sure that four bytes exist from `at` on.
std::uint32_t head_word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
         std::uint32_t(bytes[at + 3]) << 24;
}

// Each test calls plug() before it touches the head, which is null until then. The machine is
// declared first and so outlives the fixture's hold on the head, whose voltages and chips are
// reached through the machine's analog world and I2C bus.
struct HallProbeHeadTest : ::testing::Test {
  sim::Machine machine{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  std::shared_ptr<sim::HallProbeHead> head;

  // Builds a new head each time, since the record is part of its options. Without a record the
  // memory stays erased, which is not the same as the empty object "{}".
  void plug(std::optional<std::string> record = std::nullopt) {
    sim::HallProbeHead::Options options;
    options.name = "probe_a";
    options.field = "field";
    options.temperature = "celsius";
    options.hall_output = "ru5/probe";
    options.temperature_output = "ru5/in2";
    options.record = std::move(record);
    head = std::make_shared<sim::HallProbeHead>(machine.analog(), options);
    sim::HallProbeHead::attach(head, *machine.i2cBus(kHeadBus));
  }
  void source(const std::string& name, double value) {
    machine.analog().setSource(name, std::make_shared<sim::ConstantSource>(value));
  }
  double input(const char* name) { return machine.analog().input(name); }
  // The first byte selects the expander's register 1 and the second is its new value. The result
  // is 0, or EIO when the chip does not answer.
  int writeGainByte(std::uint8_t output) {
    const std::uint8_t bytes[] = {0x01, output};
    return machine.i2cBus(kHeadBus)->send(sim::HallProbeHead::kExpanderAddress, bytes, 2, true);
  }
};

TEST_F(HallProbeHeadTest, HallVoltageFollowsTheFieldAtTheExpandersGain) {
  plug();
  source("field", 1400.0);
  // The expander's power-on output is all ones: the probe starts at 4x.
  EXPECT_TRUE(head->gain4x());
  // At 4x one volt stands for 700 G, so 1400 G gives 2.0 V. At 1x it takes 2800 G, and the same
  // field gives 0.5 V.
  EXPECT_DOUBLE_EQ(input("ru5/probe"), 2.0);
  ASSERT_EQ(writeGainByte(0xFE), 0);
  EXPECT_FALSE(head->gain4x());
  EXPECT_DOUBLE_EQ(input("ru5/probe"), 0.5);
  source("field", -2800.0);
  EXPECT_DOUBLE_EQ(input("ru5/probe"), -1.0);
  // Only bit 0 switches the gain.
  ASSERT_EQ(writeGainByte(0x0E), 0);
  // 0x0E differs from 0xFE only in the upper bits, so the gain stays at 1x. 0x01 sets bit 0 again,
  // and -2800 G reads -4.0 V.
  EXPECT_DOUBLE_EQ(input("ru5/probe"), -1.0);
  ASSERT_EQ(writeGainByte(0x01), 0);
  EXPECT_DOUBLE_EQ(input("ru5/probe"), -4.0);
  // An open field source reads 0 G.
  machine.analog().setSource("field", nullptr);
  EXPECT_DOUBLE_EQ(input("ru5/probe"), 0.0);
}

TEST_F(HallProbeHeadTest, TemperatureVoltageInvertsTheRecordsPolynomial) {
  struct Case {
    const char* what;
    std::optional<std::string> record;
    double celsius;
    double volts;
  };
  // 91.1 - 31.37 V + 1.93 V^2 = 25 at the lower root.
  const double default_root = (31.37 - std::sqrt(31.37 * 31.37 - 4 * 1.93 * (91.1 - 25.0))) / (2 * 1.93);
  // The default root is about 2.488 V. The straight line solves 100 - 10 V = 25, hence 7.5 V. At 0
  // V the default polynomial gives 91.1 °C and falls from there, so 300 °C would need a negative
  // voltage and ends at 0.
  const Case cases[] = {
      {"a memory never written: the default polynomial", std::nullopt, 25.0, default_root},
      {"a record without temperature terms", std::string("{\"serial\":\"X\"}"), 25.0, default_root},
      // A term the record leaves out keeps its default, so a straight line names its square term.
      {"the record's own straight line", std::string("{\"t1_0\":100,\"t1_1\":-10.0,\"t1_2\":0}"), 25.0, 7.5},
      {"a record that is no JSON", std::string("not json"), 25.0, default_root},
      {"out of the polynomial's reach: the closest voltage", std::nullopt, 300.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plug(c.record);
    source("celsius", c.celsius);
    EXPECT_NEAR(input("ru5/in2"), c.volts, 1e-9);
  }
  // An open temperature source reads 25 °C.
  plug();
  machine.analog().setSource("celsius", nullptr);
  EXPECT_NEAR(input("ru5/in2"), default_root, 1e-9);
}

TEST_F(HallProbeHeadTest, UnpluggedBothVoltagesAreZeroAndNeitherChipAnswers) {
  // An empty object is a written record without temperature terms, so the voltage follows the
  // default polynomial.
  plug("{}");
  source("field", 700.0);
  source("celsius", 25.0);
  // Moves the gain away from its power-on 4x, so that the checks after plugging in again can tell
  // a kept register from a reset one.
  ASSERT_EQ(writeGainByte(0xFE), 0);
  head->setPlugged(false);
  EXPECT_EQ(input("ru5/probe"), 0.0);
  EXPECT_EQ(input("ru5/in2"), 0.0);
  std::uint8_t byte = 0;
  sim::I2CBus& bus = *machine.i2cBus(kHeadBus);
  EXPECT_EQ(writeGainByte(0xFE), EIO);
  EXPECT_EQ(bus.recv(sim::HallProbeHead::kMemoryAddress, &byte, 1, true), EIO);
  // Plugged in again, the chips answer with what they held.
  head->setPlugged(true);
  EXPECT_EQ(head->expander().reg(1), 0xFE);
  // 700 G at the kept 1x gain gives 0.25 V, where a reset expander would give 1.0 V.
  EXPECT_DOUBLE_EQ(input("ru5/probe"), 0.25);
  EXPECT_GT(input("ru5/in2"), 0.1);
  EXPECT_EQ(bus.recv(sim::HallProbeHead::kMemoryAddress, &byte, 1, true), 0);
}

TEST_F(HallProbeHeadTest, APlugInputUnplugsTheProbeWhileItReadsLow) {
  plug("{}");
  source("celsius", 25.0);
  // Plugged for the first 5 ms of sim time, then out.
  machine.analog().setSource("probe_a/plug", std::make_shared<sim::TableSource>(
                                                 sim::TableSource::Points{{0.0, 1.0}, {0.005, 0.0}},
                                                 sim::TableSource::Shape::steps));
  // Sim time is still 0, so the table yields 1.0. The advance to 6 ms passes its step at 5 ms, and
  // the state changes without any call to the head.
  EXPECT_TRUE(head->pluggedNow());
  EXPECT_GT(input("ru5/in2"), 0.1);
  machine.advance(6);
  EXPECT_FALSE(head->pluggedNow());
  EXPECT_EQ(input("ru5/in2"), 0.0);
  EXPECT_EQ(writeGainByte(0xFE), EIO);
  // The switch off wins over a high plug input.
  source("probe_a/plug", 1.0);
  EXPECT_TRUE(head->pluggedNow());
  // The switch and the plug input must both be on for the probe to count as plugged.
  head->setPlugged(false);
  EXPECT_FALSE(head->pluggedNow());
}

TEST_F(HallProbeHeadTest, TheRecordIsKeptAsTheInstrumentsTextRecord) {
  // Checks the checksum routine against a well-known value first, because the loop below uses the
  // same routine to judge the stored copies.
  EXPECT_EQ(sim::HallProbeHead::adler32(reinterpret_cast<const std::uint8_t*>("Wikipedia"), 9), 0x11E60398u);
  const std::string text = R"({"serial":"HP-0042"})";
  plug(text);
  for (std::size_t copy : {0u, 1024u, 2048u}) {
    SCOPED_TRACE(copy);
    // A copy is a checksum word, a length word and 1000 bytes of text area, and the copies start
    // 1024 bytes apart.
    const std::vector<std::uint8_t> bytes = head->memory().bytes(copy, 8 + 1000);
    // The checksum covers the whole 1000-byte area, padding included, and not just the 20
    // characters of the record.
    EXPECT_EQ(head_word(bytes, 0), sim::HallProbeHead::adler32(bytes.data() + 8, 1000));
    EXPECT_EQ(head_word(bytes, 4), text.size());
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 8 + text.size()), text);
    EXPECT_EQ(bytes[8 + text.size()], 0u);
  }
  // Nothing behind the third copy; a probe without a record is erased.
  EXPECT_EQ(head->memory().bytes(3072, 1)[0], 0xFF);
  plug();
  EXPECT_EQ(head->memory().bytes(0, 8), std::vector<std::uint8_t>(8, 0xFF));
}

TEST(HallProbeHeadDocument, TheMachinesProbesComeFromItsSection) {
  test::DeviceRoot device;
  test::CapturedOutput log;
  const sim::MachineConfig config = sim::MachineConfig::parse(
      R"({"signal sources": {"ru5/field": {"kind": "constant", "value": 2800},
                             "ru5/probe": {"kind": "constant", "value": 9}},
          "hall probes": [{"name": "probe_a", "bus": "/dev/i2c2", "field": "ru5/field",
                           "hall output": "ru5/probe", "temperature output": "ru5/in2",
                           "record": {"serial": "HP-0042", "t1_0": 50, "t1_1": -10, "t1_2": 0}},
                          {"name": "lost", "bus": "/dev/i2c9"},
                          5]})",
      nullptr);
  sim::Machine machine(config);
  const std::shared_ptr<sim::I2CBus> bus = machine.i2cBus("/dev/i2c2");
  ASSERT_NE(bus, nullptr);
  EXPECT_NE(bus->chip(0x41), nullptr);
  EXPECT_NE(bus->chip(0x53), nullptr);
  // The probe's voltage replaces the source of its input's name.
  EXPECT_DOUBLE_EQ(machine.analog().input("ru5/probe"), 4.0);
  EXPECT_NEAR(machine.analog().input("ru5/in2"), 2.5, 1e-9);
  // The record is the object's compact text.
  const std::string record = R"({"serial":"HP-0042","t1_0":50,"t1_1":-10,"t1_2":0})";
  std::vector<std::uint8_t> stored(record.size());
  // The memory address goes out high byte first. Offset 8 skips the checksum and length words, so
  // the read starts at the text.
  const std::uint8_t at[] = {0x00, 0x08};
  ASSERT_EQ(bus->send(0x53, at, 2, false), 0);
  ASSERT_EQ(bus->recv(0x53, stored.data(), stored.size(), true), 0);
  EXPECT_EQ(std::string(stored.begin(), stored.end()), record);
  const std::vector<std::string> messages = log.messages();
  // Both bad entries are reported in the order they are listed, so the first one does not end the
  // walk through the section.
  EXPECT_TRUE(test::in_order(messages, {"Error: sim/machine.json: a Hall probe is skipped: no bus /dev/i2c9",
                                        "Error: sim/machine.json: a Hall probe is skipped: an entry is not an object"}))
      << log.text();
}

}  // namespace
