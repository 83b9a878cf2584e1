/*
 * Follows analog values from their sources to the pins that read them. A source is a function of a
 * time in nanoseconds, and the world keeps sources and wires under names such as "das/in7". An
 * input looks along its wire first, then at its own source, then at the caller's fallback. The
 * later tests fill that world from a machine document and from converter chips, whose outputs
 * appear as sources that a wire can lead to another chip's input.
 */
#include "sim/AnalogWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "sim/AD5593RChip.h"
#include "sim/DACChips.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/SignalSources.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

// Times are nanoseconds in 64 bits; the 1000 s used below is already 10^12, far beyond 32 bits.
constexpr std::uint64_t kMs = 1000000;
constexpr std::uint64_t kS = 1000000000;

TEST(SignalSources, ShapesAtKnownTimes) {
  const sim::SineSource sine(1.0, 2.0, 50.0);          // 20 ms period
  const sim::SineSource shifted(0.0, 1.0, 1.0, 90.0);  // a cosine
  const sim::RampSource ramp(-1.0, 2.0);
  // The third argument is a period in seconds: at 750 ms the ramp is 250 ms into its second run,
  // so 10 * 0.25 = 2.5.
  const sim::RampSource saw(0.0, 10.0, 0.5);
  // The points are out of order on purpose, and the source must still play them by time. A step
  // takes effect exactly at its point, and the last value holds from then on.
  const sim::TableSource steps({{2.0, 3.0}, {0.0, 1.0}}, sim::TableSource::Shape::steps);
  // Played linearly with a 4 s period: 2 s lies midway between 10 and -10, giving 0, and from 3 s
  // to 4 s the last point holds.
  const sim::TableSource played({{0.0, 0.0}, {1.0, 10.0}, {3.0, -10.0}}, sim::TableSource::Shape::linear, 4.0);
  const sim::TableSource empty({}, sim::TableSource::Shape::linear);
  struct Case {
    const sim::SignalSource* source;
    std::uint64_t at;
    double expected;
  } cases[] = {
      {&sine, 0, 1.0},           {&sine, 5 * kMs, 3.0},    {&sine, 15 * kMs, -1.0},
      {&sine, 1000 * kS + 5 * kMs, 3.0},  // whole periods keep their precision
      {&shifted, 0, 1.0},        {&shifted, 500 * kMs, -1.0},
      {&ramp, 0, -1.0},          {&ramp, 1500 * kMs, 2.0},
      {&saw, 250 * kMs, 2.5},    {&saw, 750 * kMs, 2.5},
      {&steps, 0, 1.0},          {&steps, 1999 * kMs, 1.0}, {&steps, 2 * kS, 3.0},  {&steps, 100 * kS, 3.0},
      {&played, 500 * kMs, 5.0}, {&played, 2 * kS, 0.0},    {&played, 3500 * kMs, -10.0},
      {&played, 4500 * kMs, 5.0},  // the table starts again after 4 s
      {&empty, kS, 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.source->sample(c.at), c.expected, 1e-9) << c.at;
}

// Noise depends on the seed and the time asked for, not on how often it was sampled, so a run can
// be repeated. With 20000 samples the mean's standard error is 0.5 / sqrt(20000), about 0.0035,
// which leaves the 0.02 tolerance wide.
TEST(SignalSources, NoiseIsRepeatableAtOneTimeAndHasItsMoments) {
  const sim::NoiseSource noise(2.0, 0.5, 7);
  const sim::NoiseSource other_seed(2.0, 0.5, 8);
  EXPECT_EQ(noise.sample(12345), noise.sample(12345));
  EXPECT_NE(noise.sample(12345), other_seed.sample(12345));
  EXPECT_NE(noise.sample(12345), noise.sample(12346));
  const int n = 20000;
  double sum = 0, squares = 0;
  for (int i = 0; i < n; ++i) {
    const double v = noise.sample(std::uint64_t(i) * kMs);
    sum += v;
    squares += v * v;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 2.0, 0.02);
  EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 0.5, 0.02);
}

TEST(SignalSources, CsvLines) {
  sim::TableSource::Points points;
  std::string bad;
  // A first line without numbers passes as a heading, and comments, blank lines, CRLF ends and a
  // space after the comma are accepted.
  ASSERT_TRUE(sim::TableSource::parseCsv("time,volts\r\n# comment\n\n0, 1.5\r\n2.5,-3\n", points, bad));
  EXPECT_EQ(points, (sim::TableSource::Points{{0.0, 1.5}, {2.5, -3.0}}));
  // Each text opens with a good line, so the bad one cannot pass as a heading. The last shows that
  // "nan" is refused although C's number parsing accepts it.
  for (const char* text : {"0,1\nx,2\n", "0,1\n1;2\n", "0,1\n1,2,3\n", "0,1\n1,nan\n"}) {
    EXPECT_FALSE(sim::TableSource::parseCsv(text, points, bad)) << text;
    EXPECT_FALSE(bad.empty());
  }
}

TEST(AnalogWorld, InputsReadTheirWireElseTheirOwnSourceElseTheFallback) {
  sim::AnalogWorld world;
  std::uint64_t now = 0;
  // The clock reads the local variable by reference, so assigning to now moves the time for the
  // next input() call.
  world.setClock([&now] { return now; });
  EXPECT_EQ(world.input("adc/in0", -1.0), -1.0);
  world.setSource("adc/in0", std::make_shared<sim::RampSource>(0.0, 1.0));
  now = 3 * kS;
  EXPECT_DOUBLE_EQ(world.input("adc/in0"), 3.0);
  world.drive("dac/out1", 4.5);
  world.wire("adc/in0", "dac/out1");
  EXPECT_EQ(world.wiredFrom("adc/in0"), "dac/out1");
  EXPECT_EQ(world.input("adc/in0"), 4.5);  // the wire wins over the own source
  // The wire itself stays. The input therefore gives the caller's fallback and does not drop back
  // to its own ramp, which would read 3.0 here.
  world.setSource("dac/out1", nullptr);      // an output that drives nothing
  EXPECT_EQ(world.input("adc/in0", -2.0), -2.0);
  // An empty origin removes the wire, and the ramp set earlier shows again.
  world.wire("adc/in0", "");
  EXPECT_DOUBLE_EQ(world.input("adc/in0"), 3.0);
}

TEST(AnalogWorld, SectionsOfTheMachineFile) {
  test::DeviceRoot root;
  root.write("/sim/beam.csv", "t,v\n0,0\n1,4\n");
  // This file really exists, so the refusal of "stolen" below cannot come from a missing file.
  root.write("/etc/secret.csv", "0,1\n");
  // Capturing has to start before the machine is made, because the refusals are printed while it
  // takes its document.
  test::CapturedOutput out;
  const std::string document = R"({
    "signal sources": {
      "hv": {"kind": "constant", "value": 2.5},
      "mains": {"kind": "sine", "amplitude": 2, "frequency": 50},
      "sweep": {"kind": "ramp", "slope": 0.5},
      "hiss": {"kind": "noise", "sigma": 0.1, "seed": 3},
      "gate": {"kind": "steps", "points": [[0, 0], [1, 5]]},
      "beam": {"kind": "csv", "file": "beam.csv"},
      "beam2": {"kind": "csv", "file": "/sim/beam.csv", "repeat": 1},
      "stolen": {"kind": "csv", "file": "../etc/secret.csv"},
      "toast": {"kind": "toaster"},
      "broken": {"kind": "steps", "points": [[0]]}
    },
    "wiring": [{"from": "hv", "to": "das/in3"}, {"from": "", "to": "das/in4"}]
  })";
  sim::Machine machine(sim::MachineConfig::parse(document, nullptr));
  sim::AnalogWorld& world = machine.analog();
  EXPECT_EQ(world.inputAt("hv", 0), 2.5);
  EXPECT_NEAR(world.inputAt("mains", 5 * kMs), 2.0, 1e-9);
  EXPECT_EQ(world.inputAt("sweep", 4 * kS), 2.0);
  EXPECT_NE(world.source("hiss"), nullptr);
  EXPECT_EQ(world.inputAt("gate", 2 * kS), 5.0);
  // CSV points are joined linearly: halfway from 0 to 4 is 2. With "repeat" 1 the time 1250 ms
  // falls at 250 ms of the table, giving 1.
  EXPECT_EQ(world.inputAt("beam", 500 * kMs), 2.0);
  EXPECT_EQ(world.inputAt("beam2", 1250 * kMs), 1.0);
  for (const char* refused : {"stolen", "toast", "broken"}) EXPECT_EQ(world.source(refused), nullptr) << refused;
  EXPECT_EQ(world.input("das/in3"), 2.5);
  // Unlike a call of wire() with an empty origin, which unwires an input, an empty "from" in the
  // document is refused with a message.
  EXPECT_EQ(world.wiredFrom("das/in4"), "");
  const auto messages = out.messages();
  // Fatal on a mismatch, since the next line indexes the first message. The rfind from position 0
  // there is a test for a prefix.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0].rfind("Error: ", 0), 0u);
  EXPECT_NE(out.text().find("signal source stolen not taken"), std::string::npos);
  EXPECT_NE(out.text().find("signal source toast not taken: unknown kind toaster"), std::string::npos);
  EXPECT_NE(out.text().find("signal source broken not taken"), std::string::npos);
  EXPECT_NE(out.text().find("not taken: empty end"), std::string::npos);
}

// The converter's pins on the world of a machine made from its file: the DAC
// output drives its out name, which a wire leads back to an ADC input.
TEST(AnalogWorld, ConfiguredConverterLoopsItsDacBackToItsAdc) {
  test::DeviceRoot root;
  const std::string document = R"({
    "chips": {"/dev/i2c1": [{"kind": "ad5593r", "address": 16, "name": "das", "inputs": [0, 1.25]},
                            {"kind": "ad5696", "address": 12}]},
    "wiring": [{"from": "das/out4", "to": "das/in7"}, {"from": "/dev/i2c1/12/out1", "to": "das/in6"}]
  })";
  sim::Machine machine(sim::MachineConfig::parse(document, nullptr));
  auto bus = machine.i2cBus("/dev/i2c1");
  auto send = [&](std::uint32_t address, std::vector<std::uint8_t> bytes) {
    return bus->send(address, bytes.data(), bytes.size(), true);
  };
  // Selects one pin by its bit, points the chip at its conversion result and reads two bytes. The
  // high nibble holds the pin number and the other 12 bits the code, so pin 7 at 0x333 comes back
  // as 0x73 0x33.
  auto adc = [&](unsigned pin) {
    send(16, {0x02, 0x00, static_cast<std::uint8_t>(1u << pin)});
    send(16, {0x40});
    std::uint8_t back[2] = {};
    bus->recv(16, back, 2, true);
    EXPECT_EQ(back[0] >> 4, pin);
    return (back[0] & 0x0F) << 8 | back[1];
  };
  send(16, {0x0B, 0x02, 0x00});  // internal reference
  send(16, {0x03, 0x00, 0x30});  // both ranges 2x: 5 V full scale
  send(16, {0x05, 0x00, 0x10});  // pin 4 a DAC
  // The first data byte is 0x80 + 0x40 + 0x03 = 0xC3: the top bit marks DAC data, the next three
  // bits repeat the pin, and the last 12 bits of the word are the code 0x333. That is 819 / 4095
  // of 5 V, or 1 V. The ADC has the same full scale, so the code returns unchanged.
  send(16, {0x14, 0x80 + (4 << 4) + 0x03, 0x33});
  EXPECT_NEAR(machine.analog().inputAt("das/out4", 0), 0x333 * 5.0 / 4095, 1e-9);
  EXPECT_EQ(adc(7), 0x333);
  EXPECT_EQ(adc(1), 1024);  // 1.25 V set in the file, unwired: 1023.75
  // This chip has no name in the document, so its outputs are named after bus and address, as the
  // second wire expects. The code 0x9999 is 0.6 of the range from -10 V to +10 V, and 0.6 * 20 -
  // 10 = 2.
  send(12, {0x32, 0x99, 0x99});  // DAC B of the quad DAC: +2 V
  EXPECT_NEAR(adc(6), 2.0 / 5.0 * 4095, 1.0);
  send(16, {0x05, 0x00, 0x00});  // pin 4 drives nothing any more
  EXPECT_EQ(machine.analog().source("das/out4"), nullptr);
  EXPECT_EQ(adc(7), 0);
}

TEST(AD5593RChip, ReadbacksRangesAndReset) {
  sim::AD5593RChip chip;
  auto write = [&](std::vector<std::uint8_t> bytes) { return chip.write(bytes.data(), bytes.size(), true); };
  auto read = [&](std::uint8_t pointer) {
    write({pointer});
    std::uint8_t back[2] = {};
    chip.read(back, 2, true);
    return back[0] << 8 | back[1];
  };
  chip.setExternalReference(2.0);
  EXPECT_EQ(chip.dacFullScale(), 2.0);
  // Doubles only the DAC's range; the ADC stays at the plain reference.
  write({0x03, 0x00, 0x10});
  EXPECT_EQ(chip.dacFullScale(), 4.0);
  EXPECT_EQ(chip.adcFullScale(), 2.0);
  write({0x0B, 0x02, 0x00});
  EXPECT_EQ(chip.adcFullScale(), 2.5);
  // The code is stored while pin 7 is not yet a DAC. Making it one later is enough to put out 5 V,
  // with no second write: twice the internal 2.5 V at full code.
  write({0x17, 0xF0 + 0x0F, 0xFF});
  EXPECT_EQ(read(0x57), 0x8000 | 7 << 12 | 0xFFF);
  EXPECT_EQ(chip.outputVolts(7), 0.0);  // not a DAC pin yet
  write({0x05, 0x00, 0x80});
  EXPECT_DOUBLE_EQ(chip.outputVolts(7), 5.0);
  chip.setInput(2, 3.0);
  chip.setInput(3, 1.0);
  write({0x0A, 0x00, 0x0C});
  EXPECT_EQ(read(0x60), 0x04);  // 3 V is high, 1 V low
  write({0x08, 0x00, 0x01});
  write({0x09, 0x00, 0x01});
  EXPECT_DOUBLE_EQ(chip.outputVolts(0), sim::AD5593RChip::kSupplyVolts);
  // Pointers from 0x70 read a register back, so 0x7A returns the input mask just written to 0x0A.
  EXPECT_EQ(read(0x7A), 0x0C);
  write({0x0F, 0x0D, 0xAB});  // a wrong key resets nothing
  EXPECT_EQ(chip.reg(0x05), 0x80);
  write({0x0F, 0x0D, 0xAC});
  EXPECT_EQ(chip.reg(0x05), 0);
  EXPECT_EQ(chip.dacCode(7), 0);
}

TEST(AD5696Chip, DrivesItsOutputsIntoTheWorld) {
  sim::AnalogWorld world;
  sim::AD5696Chip chip(&world, "dac");
  // The low nibble of the command selects outputs by bit, so 0xC sets outputs 2 and 3 in one
  // write. 0xC000 is 0.75 of the range: 0.75 * 20 - 10 = 5 V. An output not written yet has no
  // source at all, rather than one at 0 V.
  const std::uint8_t both[] = {0x3C, 0xC0, 0x00};  // C and D to +5 V
  ASSERT_TRUE(chip.write(both, 3, true));
  EXPECT_EQ(world.inputAt("dac/out2", 0), 5.0);
  EXPECT_EQ(world.inputAt("dac/out3", 0), 5.0);
  EXPECT_EQ(world.source("dac/out0"), nullptr);
}

}  // namespace
