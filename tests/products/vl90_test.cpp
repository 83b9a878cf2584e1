// The VL90 product on the simulated AM335x: the firmware it forces, the pads
// it writes at construction, its lines under the GPIO manager, and the clock
// generator and port expanders on "i2c2" against their chip models.
#include "products/VL90.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "devices/Vl90Board.h"
#include "sim/ClockChips.h"
#include "sim/PortExpanderChip.h"
#include "sim/PruSubsystem.h"
#include "support/StubFirmware.h"

namespace {

using Kind = sim::I2CTransfer::Kind;
using Bytes = std::vector<std::uint8_t>;

// Fixture of the tests that need no bus models. padWrites() narrows the simulated memory's write
// log to the control module, so an expected list covers pad settings alone.
struct Vl90Product : test::Vl90Board {
  // The control module's pad registers.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> padWrites() {
    // The log's order is kept and repeated writes stay in, so comparing the result with a list
    // checks sequence and count as well as values. A test clears the log first to leave out
    // earlier writes.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pads;
    for (const auto& write : board->memory().writeLog())
      if (write.physical >= AM335X::kControlModule && write.physical < AM335X::kControlModule + 0x2000)
        pads.emplace_back(write.physical, write.value);
    return pads;
  }
};

// The configuration asks for "other_pru0", yet the install node, the firmware name and the running
// state must all show "vl90_pru0". The label and detail of the same tree do take effect, which
// shows that the tree was read and just the firmware name overridden.
TEST_F(Vl90Product, PruZeroLoadsTheProductsFirmwareWhateverTheConfigurationNames) {
  EXPECT_TRUE(NodeFactory::has("vl90"));
  EXPECT_TRUE(NodeFactory::has("VL90"));
  // Both images are there: the configured one would load if it were taken.
  test::install_stub_firmware(device_root, {"vl90_pru0", "other_pru0"});
  make(VTree().set("pruss/pru0/install/value", "other_pru0").set("label", "Mine").set("detail", "Bench board"), true,
       true);
  auto* pruss = dynamic_cast<sim::PruSubsystem*>(board->memory().block("pruss")->model());
  ASSERT_NE(pruss, nullptr);
  EXPECT_EQ(vl90->pruss.pru0.install.value.get(), "vl90_pru0");
  EXPECT_EQ(pruss->firmwareName(0), "vl90_pru0");
  EXPECT_TRUE(pruss->firmwareRunning(0));
  EXPECT_EQ(vl90->label.get(), "Mine");
  EXPECT_EQ(vl90->detail.get(), "Bench board");
}

TEST_F(Vl90Product, WithoutAConfigurationTheLabelAndDetailAreTheBoards) {
  make();
  EXPECT_EQ(vl90->label.get(), "AM335X");
  EXPECT_EQ(vl90->detail.get(), "");
  EXPECT_EQ(vl90->pruss.pru0.install.value.get(), "vl90_pru0");
  // The forced image concerns PRU 0 alone: PRU 1 keeps an unset install value when nothing is
  // configured.
  EXPECT_TRUE(vl90->pruss.pru1.install.value.isUnset());
}

// Builds the product directly instead of through make(), so that the log holds what the
// constructor writes and isInitialized() is still false afterwards.
TEST_F(Vl90Product, ConstructionWritesTheAnalogBoardPadsThenBothI2CBuses) {
  board->memory().clearWriteLog();
  VTree tree(root.get());
  tree.set("name", "vl90");
  VL90 product(tree);
  // Physical pad address and value, in writing order. The first thirteen entries are the analog
  // board's group; the last four, from 0x44E10958 on, are the pads of the two I2C buses. The split
  // matters below, where the first thirteen are compared alone.
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {
      {0x44E10984, 0x2E}, {0x44E10994, 0x05}, {0x44E10990, 0x05}, {0x44E10998, 0x2E}, {0x44E1099C, 0x2E},
      {0x44E109A0, 0x2E}, {0x44E109A8, 0x2E}, {0x44E10964, 0x28}, {0x44E109B4, 0x28}, {0x44E109A4, 0x05},
      {0x44E109AC, 0x0D}, {0x44E10830, 0x06}, {0x44E10834, 0x06}, {0x44E10958, 0x72}, {0x44E1095C, 0x72},
      {0x44E1097C, 0x73}, {0x44E10978, 0x73}};
  EXPECT_EQ(padWrites(), expected);
  EXPECT_FALSE(product.isInitialized());

  // The board's group alone.
  board->memory().clearWriteLog();
  // Called again on the finished product, the method repeats its thirteen writes in the same order
  // and touches no I2C pad.
  product.pinMuxAnalogBoard();
  EXPECT_EQ(padWrites(), std::vector(expected.begin(), expected.begin() + 13));
}

TEST_F(Vl90Product, TheLinesUnderTheGpioManager) {
  make();
  // "offset" is the full physical address of the line's pad register, and "index" the GPIO number,
  // bank x 32 + bit: 65 is bank 2, bit 1, and 8 is bank 0, bit 8.
  struct Line {
    const char* name;
    std::uint32_t offset;
    int index;
  };
  // Names run from "1" to "28" without "22", which makes 27 lines. From "23" on, a line's position
  // in the array therefore lags one more behind its name: "23" is at position 21.
  const Line connector[] = {
      {"1", 0x44E10820, 22},  {"2", 0x44E1088C, 65},  {"3", 0x44E1082C, 27},  {"4", 0x44E10838, 46},
      {"5", 0x44E1083C, 47},  {"6", 0x44E10828, 26},  {"7", 0x44E10824, 23},  {"8", 0x44E10898, 68},
      {"9", 0x44E108A0, 70},  {"10", 0x44E108A4, 71}, {"11", 0x44E108A8, 72}, {"12", 0x44E108AC, 73},
      {"13", 0x44E108B0, 74}, {"14", 0x44E108B4, 75}, {"15", 0x44E108B8, 76}, {"16", 0x44E108BC, 77},
      {"17", 0x44E108E0, 86}, {"18", 0x44E108E4, 87}, {"19", 0x44E108E8, 88}, {"20", 0x44E108EC, 89},
      {"21", 0x44E108C0, 78}, {"23", 0x44E108C8, 80}, {"24", 0x44E108CC, 81}, {"25", 0x44E108D0, 8},
      {"26", 0x44E108D4, 9},  {"27", 0x44E108D8, 10}, {"28", 0x44E108DC, 11}};
  // Fatal on a mismatch, as the loop below indexes connector_lines with the table's positions.
  ASSERT_EQ(vl90->connector_lines.size(), std::size(connector));
  const std::vector<GPIO*> lines = vl90->gpio.childrenByIndex<GPIO>();
  // The 27 connector lines plus board_power and dac_ldac, which come first; hence the "2 + i" in
  // the loop.
  ASSERT_EQ(lines.size(), 29u);
  EXPECT_EQ(lines[0], &vl90->board_power);
  EXPECT_EQ(lines[1], &vl90->dac_ldac);
  for (std::size_t i = 0; i < std::size(connector); ++i) {
    const GPIO& line = *vl90->connector_lines[i];
    SCOPED_TRACE(connector[i].name);
    // Compares addresses: the manager's child has to be the very object that connector_lines
    // points to, not an equal one.
    EXPECT_EQ(lines[2 + i], &line);
    EXPECT_EQ(line.getPath(), vl90->gpio.getPath() + "/" + connector[i].name);
    EXPECT_EQ(line.offset.value.get(), static_cast<int>(connector[i].offset));
    EXPECT_EQ(line.index.value.get(), connector[i].index);
    EXPECT_FALSE(line.value.get());
    EXPECT_FALSE(line.hidden.get());
  }
  EXPECT_EQ(vl90->gpio.getPath(), "/vl90/gpio");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const GPIO* line) { return line->getNameString() == "22"; }), 0);

  EXPECT_EQ(vl90->board_power.getPath(), "/vl90/gpio/board_power");
  // The two hidden lines start at opposite levels, board_power high and dac_ldac low.
  EXPECT_TRUE(vl90->board_power.value.get());
  EXPECT_TRUE(vl90->board_power.hidden.get());
  EXPECT_EQ(vl90->board_power.offset.value.get(), 0x44E10890);
  EXPECT_EQ(vl90->board_power.index.value.get(), 66);
  EXPECT_EQ(vl90->dac_ldac.getPath(), "/vl90/gpio/dac_ldac");
  EXPECT_FALSE(vl90->dac_ldac.value.get());
  EXPECT_TRUE(vl90->dac_ldac.hidden.get());
  EXPECT_EQ(vl90->dac_ldac.offset.value.get(), 0x44E10840);
  EXPECT_EQ(vl90->dac_ldac.index.value.get(), 48);
}

// The chip models on "/dev/i2c2" and the bus stepped by hand.
struct Vl90Bus : Vl90Product {
  // Shared with the bus, so a test can still read the chip's output rate after attaching it.
  std::shared_ptr<sim::SI5351Chip> clock = std::make_shared<sim::SI5351Chip>();
  // Filled in address order from 0x20, which port() relies on when it subtracts 0x20 to get the
  // position.
  std::vector<std::shared_ptr<sim::QuasiPortChip>> ports;

  // The chips are attached here, before a test calls make(), so the product finds them on its bus
  // from its first step.
  void SetUp() override {
    Vl90Product::SetUp();
    for (std::uint32_t address = 0x20; address <= 0x26; ++address) {
      ports.push_back(std::make_shared<sim::QuasiPortChip>(1));
      simulated().attach(address, ports.back());
    }
    simulated().attach(0x60, clock);
  }
  sim::I2CBus& simulated() { return *board->i2cBus("/dev/i2c2"); }
  // Valid for 0x20 to 0x26, the addresses SetUp() attaches; there is no range check.
  sim::QuasiPortChip& port(std::uint32_t address) { return *ports[address - 0x20]; }
  // Bit n sets the level at pin n, so 0xA5 puts pins 0, 2, 5 and 7 high and the others low.
  void levels(std::uint32_t address, std::uint8_t levels) {
    for (unsigned pin = 0; pin < 8; ++pin) port(address).setLevel(pin, (levels >> pin) & 1);
  }
  // Open (the clock generator programs at ready), then one update step.
  void open() {
    // Three steps bring the service to state 3; the fourth, after the check, is the first that
    // updates the expanders. A change in the number of opening states has to be followed here.
    for (int step = 0; step < 3; ++step) vl90->i2c2.service();
    ASSERT_EQ(vl90->i2c2.serviceState(), 3);
    vl90->i2c2.service();
  }
  // The bytes of each send to, and each read from, an address.
  std::vector<Bytes> transfers(Kind kind, std::uint32_t address) {
    // Failed transfers are left out and the order is kept, so back() is the latest successful one.
    std::vector<Bytes> out;
    for (const auto& t : simulated().transfers())
      if (t.kind == kind && t.address == address && t.error == 0) out.push_back(t.data);
    return out;
  }
  // The reverse of levels(), read from the driver's side: channel n gives bit n, so a byte set on
  // the model should come back unchanged.
  static std::uint8_t byteOf(const PCF8574& expander) {
    std::uint8_t byte = 0;
    for (std::size_t i = 0; i < 8; ++i)
      if (expander.channels[i].value.get()) byte = static_cast<std::uint8_t>(byte | 1u << i);
    return byte;
  }
};

TEST_F(Vl90Bus, TheExpandersOnI2C2AndTheirChipModels) {
  // A different byte for each input expander, so that swapped addresses or a reversed bit order in
  // the driver would show.
  levels(0x20, 0x02);
  levels(0x21, 0xA5);
  levels(0x22, 0x3C);
  make();
  // Drops what make() may have sent, leaving the transfers of open() to be examined.
  simulated().clearTransfers();
  open();

  struct Expander {
    PCF8574* node;
    const char* name;
    std::uint32_t address;
    const char* label;  // null: the driver's own
    bool hidden;
    bool inputs;
  };
  const Expander expanders[] = {
      {&vl90->rev_level, "rev_level", 0x20, nullptr, true, true},
      {&vl90->din1, "din1", 0x21, "Digitals in 1", false, true},
      {&vl90->din2, "din2", 0x22, "Digitals in 2", false, true},
      {&vl90->dout1, "dout1", 0x23, "Digitals out 1", false, false},
      {&vl90->dout2, "dout2", 0x24, "Digitals out 2", false, false},
      {&vl90->transceiver, "transceiver", 0x25, nullptr, false, false},
      {&vl90->u53, "u53", 0x26, "Miscellaneous", true, false},
  };
  const std::vector<I2CSlave*> slaves = vl90->i2c2.childrenByIndex<I2CSlave>();
  // The clock generator at position 0 and the seven expanders of the table after it, hence "1 + i"
  // below.
  ASSERT_EQ(slaves.size(), 8u);
  EXPECT_EQ(slaves[0], &vl90->pru_clock);
  for (std::size_t i = 0; i < std::size(expanders); ++i) {
    const Expander& e = expanders[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(slaves[1 + i], e.node);
    EXPECT_EQ(e.node->getPath(), std::string("/vl90/i2c2/") + e.name);
    EXPECT_EQ(e.node->address.value.get(), static_cast<int>(e.address));
    if (e.label) EXPECT_EQ(e.node->label.get(), e.label);
    EXPECT_EQ(e.node->hidden.get(), e.hidden);
    EXPECT_TRUE(e.node->connected.value.get());
    for (const DigitalIO& pin : e.node->channels) EXPECT_EQ(I2CSlave::isInputChannel(pin), e.inputs) << pin.getName();
    // Every step writes the port, released bits on the inputs; the inputs
    // are read back.
    const std::vector<Bytes> sent = transfers(Kind::send, e.address);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(sent.empty());
    if (e.inputs) {
      // A quasi-bidirectional pin can be read as an input while its latch bit is 1; a 0 would hold
      // the pin low and mask the outside level.
      EXPECT_EQ(sent.back(), Bytes{0xFF});
      EXPECT_FALSE(transfers(Kind::recv, e.address).empty());
    }
  }
  // The inputs follow the levels of their models.
  EXPECT_EQ(byteOf(vl90->rev_level), 0x02);
  EXPECT_EQ(byteOf(vl90->din1), 0xA5);
  EXPECT_EQ(byteOf(vl90->din2), 0x3C);
  levels(0x21, 0x5A);
  EXPECT_EQ(byteOf(vl90->din1), 0xA5);  // until the next step reads them
  vl90->i2c2.service();
  EXPECT_EQ(byteOf(vl90->din1), 0x5A);
  EXPECT_EQ(byteOf(vl90->din2), 0x3C);

  // The transceiver drives r3x2_dr (4) and lcd0_dr (6) high, the rest low.
  const char* const transceiver[] = {"r3x1_oe", "r3x1_dr", "r3x2_oe", "r3x2_dr",
                                     "lcd0_oe", "lcd0_dr", "gpio_oe", "gpio_dr"};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(vl90->transceiver.channels[i].label.get(), transceiver[i]);
  // 0x28 has bits 3 and 5 set, the zero-based channels of r3x2_dr and lcd0_dr.
  EXPECT_EQ(transfers(Kind::send, 0x25).back(), Bytes{0x28});
  EXPECT_EQ(port(0x25).latch(), Bytes{0x28});
  EXPECT_EQ(port(0x25).pins(), Bytes{0x28});

  // The outputs drive their models' pins at once.
  EXPECT_EQ(port(0x23).latch(), Bytes{0xFF});
  // No service() call lies between the set and the check. Clearing bit 2 of 0xFF gives 0xFB.
  vl90->dout1.channels[2].value.set(false);
  EXPECT_EQ(port(0x23).pins(), Bytes{0xFB});
  vl90->dout2.channels[7].value.set(false);
  // Each write carries the state of all eight channels: with bits 7 and 0 cleared the port is
  // 0x7E, and setting bit 7 again gives 0xFE with bit 0 still low.
  vl90->dout2.channels[0].value.set(false);
  EXPECT_EQ(port(0x24).pins(), Bytes{0x7E});
  vl90->dout2.channels[7].value.set(true);
  EXPECT_EQ(port(0x24).pins(), Bytes{0xFE});

  // The miscellaneous byte: two labelled pins, six hidden.
  EXPECT_EQ(vl90->u53.channels[0].label.get(), "Front LED");
  EXPECT_EQ(vl90->u53.channels[1].label.get(), "DAC reset");
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(vl90->u53.channels[i].hidden.get(), i >= 2) << i;
  vl90->u53.channels[1].value.set(false);
  EXPECT_EQ(port(0x26).pins(), Bytes{0xFD});
}

// Works out the rate from the table's own bytes, checks that it is 5000 Hz, then expects the chip
// model to reach it once the bus has opened.
TEST_F(Vl90Bus, ThePruClockProgramsTheGeneratorAtTheRateOfItsTable) {
  make();
  EXPECT_EQ(vl90->pru_clock.getPath(), "/vl90/i2c2/pru_clock");
  EXPECT_EQ(vl90->pru_clock.label.get(), "PRU Clock");
  EXPECT_EQ(vl90->pru_clock.clock.value.get(), "5000");
  // CLK0 = 400 MHz / (a x R) with a = (P1 + 512) / 128 and R = 2^R0.
  const std::array<std::uint8_t, 4> row = SI5351::rateBytes("5000");
  // The first three bytes hold P1, highest byte first, and the upper half of the fourth the
  // exponent of R. For 5000 Hz, a x R must be 80000: R = 128, for instance, would need a = 625 and
  // P1 = 79488.
  const double p1 = (row[0] << 16) | (row[1] << 8) | row[2];
  const double rate = 400e6 / ((p1 + 512) / 128 * (1 << (row[3] >> 4)));
  EXPECT_DOUBLE_EQ(rate, 5000.0);
  // Shows that make() alone has not programmed the rate, so the match after open() comes from the
  // bus steps.
  EXPECT_GT(std::abs(clock->clk0Hz() - rate), 1.0);  // the chip's power-on registers
  open();
  EXPECT_NEAR(clock->clk0Hz(), rate, 1e-6);

  EXPECT_EQ(vl90->adc.getPath(), "/vl90/adc");
  EXPECT_EQ(vl90->adc.label.get(), "ADC");
  EXPECT_TRUE(vl90->adc.hidden.get());
  EXPECT_EQ(vl90->dac.getPath(), "/vl90/dac");
  EXPECT_EQ(vl90->dac.label.get(), "DAC");
  EXPECT_TRUE(vl90->dac.hidden.get());
}

}  // namespace
