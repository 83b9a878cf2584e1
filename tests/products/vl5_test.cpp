// The VL5 product on the board: its converter bound to its blocks from the
// start (the PRU subsystem cleared its shared RAM before the converter
// started) and read back through the stand-in's DAC service; its defaults,
// children, digital pins and the pads that follow their modes; the pads and
// line directions of its start pass and the DAC's reset line.
#include "products/VL5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Vl5Board.h"
#include "core/NodeFactory.h"
#include "core/Root.h"
#include "sim/Vl5Firmware.h"
#include "support/BareRoot.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"

namespace {

// Runs the product under a bare root with the PRU firmware replaced by a model on the simulated
// board. Tests set fields, step the board with advance() and look at the shared RAM through
// word().
struct Vl5Product : test::ClockedTest {
  static constexpr std::uint64_t kPruss = 0x4A300000;
  test::DeviceRoot device_root;
  test::SimulatedBoard board;
  std::unique_ptr<Root> root;
  std::unique_ptr<VL5> vl5;
  // Made by name through the registry, then cast without a run-time check, so the name must be
  // registered with a sim::Vl5Firmware. SetUp() tests the pointer before it starts the model.
  std::shared_ptr<sim::Vl5Firmware> model =
      std::static_pointer_cast<sim::Vl5Firmware>(sim::FirmwareRegistry::make("vl5_pru0"));

  // The order matters: the product is built on a raw pointer to the root, and the model starts
  // once init() has run, so that the product's own setup of the shared RAM is over by then.
  void SetUp() override {
    ClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
    vl5 = std::make_unique<VL5>(VTree(root.get()).set("name", "vl5"));
    vl5->init();
    ASSERT_NE(model, nullptr);
    board->startFirmware(model, {&board.machine(), kPruss, 0});
  }
  // Undoes SetUp() backwards. The model stops first, while the product it works with still exists,
  // and the root goes after the product that hangs below it.
  void TearDown() override {
    board->stopFirmware(model);
    test::stop_and_destroy(vl5);
    root.reset();
    ClockedTest::TearDown();
  }
  // Reads one 32-bit word of the shared RAM. The offset counts bytes and must be a multiple of
  // four, as atomic_ref needs an aligned object. The base pointer is loaded anew on each call, and
  // the RAM must be mapped by then.
  std::uint32_t word(std::uint32_t offset) {
    std::uint8_t* shared = vl5->pruss.shared_ram.load();
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset)).load();
  }
};

TEST_F(Vl5Product, AnalogOutputReadsBackThroughTheDacService) {
  LTC2666& first = *vl5->dac.channel[0];
  ASSERT_TRUE(first.isBound());
  EXPECT_EQ(first.conversion_frequency_ref.value.get(), "/vl5/adc/conversion_frequency");
  // Setting the field is enough to post the request: the code and the flag are checked below
  // before the board has moved.
  first.value.set(2.5);
  // SoftSpan codes count from -10 V: 12.5 V of 20 V.
  const std::uint32_t code = word(432 + 4) & 0xFFFF;
  // 12.5 / 20 is 0.625, which makes 40960 of 65536 or 40959.4 of 65535. The tolerance of 1 accepts
  // either scale and its rounding.
  EXPECT_NEAR(code, 40959, 1);
  // The low byte at 428 works as a handshake: 1 while the request waits, back to 0 once the model
  // has served it in the step below.
  EXPECT_EQ(word(428) & 0xFF, 1u);
  board->advance(1);
  EXPECT_EQ(word(428) & 0xFF, 0u);
  // The model answers in the next word, at 432 + 8, and leaves the requested code at 432 + 4
  // alone, so request and answer can be compared.
  EXPECT_EQ(word(432 + 8) & 0xFFFF, code);
  // The answer lies in shared RAM until evaluate() carries it into the readback field.
  vl5->dac.evaluate();
  // One code step is 20 V / 65536, about 0.0003 V, so the limit of 0.001 V allows roughly three
  // steps of rounding.
  EXPECT_NEAR(first.readback.value.get(), 2.5, 0.001);
}

}  // namespace

// ------------------------------------------------------------------ the product on its board

namespace {

using test::Vl5Board;
using Vl5Write = sim::PhysicalMemory::Write;

// Finds an option by the text of its name, hidden ones included, and returns null if the select
// has none. The pointer belongs to the select and is valid as long as the product is.
const IOBase* vl5_option(const SelectIO& select, const char* name) {
  for (const IOBase* option : select.options())
    if (std::string(option->getName()) == name) return option;
  return nullptr;
}

TEST_F(Vl5Board, DefaultsAndTheConfigurationOverThem) {
  make();
  EXPECT_EQ(product->label.get(), "VL5");
  EXPECT_EQ(product->detail.get(), "Simultaneous Sampling ADC");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "vl5_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "vl5_pru1");

  // A second make() starts over with a configuration. What the tree names wins and the rest keeps
  // its default: pru1 changes while pru0 and the detail stay.
  make(VTree().set("label", "Beam Line 3").set("pruss/pru1/install/value", "other_pru1"));
  EXPECT_EQ(product->label.get(), "Beam Line 3");
  EXPECT_EQ(product->detail.get(), "Simultaneous Sampling ADC");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "other_pru1");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "vl5_pru0");
  for (const char* name : {"vl5", "VL5"}) EXPECT_TRUE(NodeFactory::has(name)) << name;
}

TEST_F(Vl5Board, ChildrenInTheirOrderAndTheLinesTheyUse) {
  make();
  VL5& p = *product;
  // The order compared is that of the tree indices. Neighbours in this list need not have
  // consecutive indices, so other children may stand between them.
  const Node* ordered[] = {&p.adc,   &p.calibration, &p.dac,   &p.figure_tooltip, &p.ft,    &p.fr,
                           &p.din1,  &p.din2,        &p.din3,  &p.din4,           &p.din5,  &p.din6,
                           &p.din7,  &p.din8,        &p.dout1, &p.dout2,          &p.dout3, &p.dout4,
                           &p.dout5, &p.dout6,       &p.dout7, &p.dout8,          &p.loopback_test,
                           &p.readback_fiber,        &p.loop};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    EXPECT_EQ(ordered[i]->getParent(), &p) << ordered[i]->getName();
    if (i > 0) {
      EXPECT_LT(ordered[i - 1]->getIndex(), ordered[i]->getIndex()) << ordered[i]->getName();
    }
  }
  // A member of the product, yet its parent in the tree is the loop, which is why it is not in the
  // list above.
  EXPECT_EQ(p.vl5_fiber.getParent(), &p.loop);
  EXPECT_EQ(p.adc.getLabel(), "Analog_IN");
  EXPECT_FALSE(p.figure_tooltip.x_axis_lines_disabled.value.get());
  // Tells a false that was set from a field without a value.
  EXPECT_FALSE(p.figure_tooltip.x_axis_lines_disabled.value.isUnset());
  EXPECT_EQ(p.dac.channel[0]->conversion_frequency_ref.value.get(), "/vl5/adc/conversion_frequency");

  const HardDigitalIO* outputs[] = {&p.dout1, &p.dout2, &p.dout3, &p.dout4, &p.dout5, &p.dout6, &p.dout7, &p.dout8};
  const HardDigitalIO* inputs[] = {&p.din1, &p.din2, &p.din3, &p.din4, &p.din5, &p.din6, &p.din7, &p.din8};
  // The arrays count from 0 and the pins from 1, so outputs[0] is dout1 and inputs[7] is din8.
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(p.outputs[k], outputs[k]) << k;
    EXPECT_EQ(p.inputs[k], inputs[k]) << k;
  }

  // Most lines can be reached by a named reference and by a numbered accessor. Comparing addresses
  // shows that both lead to the very channel of the GPIO module and not to a copy.
  const struct {
    GPIOModule::Channel* line;
    GPIOModule::Channel* expected;
  } lines[] = {{&p.range_line, &p.gpio_1[6]},         {&p.rangeLine(), &p.gpio_1[6]},
               {&p.over_sample_line_0, &p.gpio_1[7]}, {&p.overSampleLine(0), &p.gpio_1[7]},
               {&p.over_sample_line_1, &p.gpio_1[2]}, {&p.overSampleLine(1), &p.gpio_1[2]},
               {&p.over_sample_line_2, &p.gpio_1[3]}, {&p.overSampleLine(2), &p.gpio_1[3]},
               {&p.dac_reset_line, &p.gpio_1[0]},     {&p.address_switch_0, &p.gpio_1[15]},
               {&p.addressSwitch(0), &p.gpio_1[15]},  {&p.address_switch_1, &p.gpio_2[1]},
               {&p.addressSwitch(1), &p.gpio_2[1]},   {&p.address_switch_2, &p.gpio_0[26]},
               {&p.addressSwitch(2), &p.gpio_0[26]},  {&p.address_switch_3, &p.gpio_2[4]},
               {&p.addressSwitch(3), &p.gpio_2[4]}};
  for (const auto& l : lines) EXPECT_EQ(l.line, l.expected) << l.expected->getPath();
}

// The pins as the product sets them up: label, symbol, line, the modes it
// shows and hides, their labels and the PRU bit.
TEST_F(Vl5Board, EveryPinWithItsLineModesAndPruBit) {
  make();
  VL5& p = *product;
  // What one pin is expected to look like. The two mode lists need not cover every mode: one that
  // stands in neither is not checked, and `labels` names just the modes whose label is compared.
  struct Pin {
    HardDigitalIO* pin;
    const char* label;
    GPIOModule::Channel* line;
    std::vector<const char*> shown, hidden;
    std::vector<std::pair<const char*, const char*>> labels;
    int pru_gpio_index;  // -1: none given
  };
  const Pin pins[] = {
      {&p.ft, "FT", &p.gpio_2[3], {"output", "uart_tx"}, {"input", "pru_input", "pru_output"}, {}, -1},
      {&p.fr, "FR", &p.gpio_0[8], {"input", "uart_rx"}, {"output", "pru_output", "pru_input"}, {}, -1},
      {&p.din1, "Din_1", &p.gpio_0[7], {"input", "encoder", "capture", "pru_input"}, {"output", "pru_output", "pwm"},
       {{"encoder", "Encoder 0 A Input"}}, 4},
      {&p.din2, "Din_2", &p.gpio_0[5], {"input", "pru_input", "pru_output"}, {"output", "encoder"}, {}, -1},
      {&p.din3, "Din_3", &p.gpio_0[20], {"input", "timer", "encoder"}, {"output", "pru_output"},
       {{"timer", "Timer 7 I/O"}, {"encoder", "Encoder 0 Index Input"}}, 6},
      {&p.din4, "Din_4", &p.gpio_1[12], {"input", "encoder"}, {"output"}, {{"encoder", "Encoder 2 A Input"}}, -1},
      {&p.din5, "Din_5", &p.gpio_1[13], {"input", "encoder"}, {"output", "pru_output", "pru_input"},
       {{"encoder", "Encoder 2 B Input"}}, -1},
      {&p.din6, "Din_6", &p.gpio_1[14], {"input", "encoder"}, {"output", "pru_output", "pru_input"},
       {{"encoder", "Encoder 2 Index Input"}}, -1},
      {&p.din7, "Din_7", &p.gpio_0[30], {"input", "uart_rx", "timer", "can_rx"},
       {"output", "pru_output", "pru_input"}, {{"timer", "Timer 5 I/O"}}, -1},
      {&p.din8, "Din_8", &p.gpio_2[15], {"input", "uart_rx"}, {"output", "pru_output", "pru_input"}, {}, -1},
      {&p.dout1, "Dout_1", &p.gpio_0[2], {"output", "pru_input", "pru_output"}, {"input"}, {}, -1},
      {&p.dout2, "Dout_2", &p.gpio_0[3], {"output"}, {"input"}, {}, -1},
      {&p.dout3, "Dout_3", &p.gpio_1[18], {"output", "pwm", "pru_output"}, {"input", "pru_input"},
       {{"pwm", "PWM 1 A Output"}}, 3},
      {&p.dout4, "Dout_4", &p.gpio_1[19], {"output", "pwm"}, {"input", "pru_input"}, {{"pwm", "PWM 1 B Output"}}, 7},
      {&p.dout5, "Dout_5", &p.gpio_0[22], {"output", "pwm"}, {"input", "pru_input", "pru_output"},
       {{"pwm", "PWM 2 A Output"}}, -1},
      {&p.dout6, "Dout_6", &p.gpio_0[23], {"output", "pwm"}, {"input", "pru_input", "pru_output"},
       {{"pwm", "PWM 2 B Output"}}, -1},
      {&p.dout7, "Dout_7", &p.gpio_0[31], {"output", "uart_tx"}, {"input", "pru_input", "pru_output", "timer"}, {},
       -1},
      {&p.dout8, "Dout_8", &p.gpio_2[5], {"output", "timer", "uart_tx"}, {"input", "pru_input", "pru_output"},
       {{"timer", "Timer 5 I/O"}}, -1},
  };
  for (const Pin& c : pins) {
    SCOPED_TRACE(c.pin->getName());
    EXPECT_EQ(c.pin->getLabel(), c.label);
    EXPECT_EQ(c.pin->symbol.get(), c.pin->getName());
    // Compared by address: the pin must drive the module's own channel object.
    EXPECT_EQ(&c.pin->channel(), c.line);
    for (const char* mode : c.shown) {
      // Stops the test if the mode is missing, because the next line dereferences the option.
      ASSERT_NE(vl5_option(c.pin->mode, mode), nullptr) << mode;
      EXPECT_FALSE(vl5_option(c.pin->mode, mode)->hidden.get()) << mode;
    }
    for (const char* mode : c.hidden) EXPECT_TRUE(vl5_option(c.pin->mode, mode)->hidden.get()) << mode;
    for (const auto& [mode, label] : c.labels) EXPECT_EQ(vl5_option(c.pin->mode, mode)->getLabel(), label) << mode;
    // A pin with -1 is skipped here; the test makes no statement about the bit it holds.
    if (c.pru_gpio_index >= 0) {
      EXPECT_EQ(c.pin->pru_gpio_index.value.get(), c.pru_gpio_index);
    }
  }
  EXPECT_EQ(p.ft.detail.get(), "Fiber optic transmitter.");
  EXPECT_EQ(p.fr.detail.get(), "Fiber optic receiver .");
  EXPECT_EQ(vl5_option(p.din2.mode, "encoder")->getLabel(), "Encoder Input") << "the pin's own label";
  // The transmitter starts driving its line; the receiver only reads.
  EXPECT_EQ(p.ft.mode.value.get(), "output");
  // Output mode was confirmed just before, so the value must arrive as the command of the pin's
  // line, gpio_2[3].
  p.ft.value.set(true);
  EXPECT_TRUE(p.gpio_2[3].command.value.get());
}

// ------------------------------------------------------------------ pads

struct Vl5Pad {
  const char* name;
  // Name of the owning pin, by which the test looks it up among the product's children.
  const char* pin;
  // A pointer to member, so that one static table serves whichever product make() has just built.
  // It is applied as (*product).*c.pad.
  PinConfig VL5::*pad;
  // The full physical address. The pad's register_offset field is expected to hold this same
  // number.
  std::uint32_t address;
  const char* when;  // the mode that gives `then`; null for a fixed value
  // Mux mode while the pin is in the mode `when`. Not used if that is null.
  unsigned then;
  // Mux mode in the remaining modes. For dout3_pin_1 this means 4 in "pwm" and 7 in "output",
  // "input" or "pru_output".
  unsigned otherwise;
};

// The pads of the board, each with the mux mode its pin's mode gives it.
const Vl5Pad kVl5Pads[] = {
    {"ft_pin_1", "ft", &VL5::ft_pin_1, 0x44E10894, nullptr, 0, 7},
    {"ft_pin_2", "ft", &VL5::ft_pin_2, 0x44E10984, nullptr, 0, 0},
    {"fr_pin_1", "fr", &VL5::fr_pin_1, 0x44E108D0, nullptr, 0, 7},
    {"fr_pin_2", "fr", &VL5::fr_pin_2, 0x44E10980, nullptr, 0, 0},
    {"din1_pin_1", "din1", &VL5::din1_pin_1, 0x44E10964, "capture", 0, 7},
    {"din1_pin_2", "din1", &VL5::din1_pin_2, 0x44E109A0, "encoder", 1, 6},
    {"din2_pin", "din2", &VL5::din2_pin, 0x44E1095C, nullptr, 0, 7},
    {"din3_pin_1", "din3", &VL5::din3_pin_1, 0x44E109B4, "timer", 4, 7},
    {"din3_pin_2", "din3", &VL5::din3_pin_2, 0x44E109A8, "encoder", 1, 6},
    {"din4_pin", "din4", &VL5::din4_pin, 0x44E10830, "encoder", 1, 7},
    {"din5_pin", "din5", &VL5::din5_pin, 0x44E10834, "encoder", 1, 7},
    {"din6_pin", "din6", &VL5::din6_pin, 0x44E10838, "encoder", 1, 7},
    {"din7_pin_1", "din7", &VL5::din7_pin_1, 0x44E10870, "uart_rx", 6, 7},
    {"din7_pin_2", "din7", &VL5::din7_pin_2, 0x44E1097C, "timer", 1, 2},
    {"din8_pin", "din8", &VL5::din8_pin, 0x44E108C4, "uart_rx", 4, 7},
    {"dout1_pin", "dout1", &VL5::dout1_pin, 0x44E10950, nullptr, 0, 7},
    {"dout2_pin", "dout2", &VL5::dout2_pin, 0x44E10954, nullptr, 0, 7},
    {"dout3_pin_1", "dout3", &VL5::dout3_pin_1, 0x44E10848, "pwm", 4, 7},
    {"dout3_pin_2", "dout3", &VL5::dout3_pin_2, 0x44E1099C, "pru_output", 5, 6},
    {"dout4_pin_1", "dout4", &VL5::dout4_pin_1, 0x44E1084C, "pwm", 4, 7},
    {"dout4_pin_2", "dout4", &VL5::dout4_pin_2, 0x44E109AC, "pru_output", 5, 6},
    {"dout5_pin", "dout5", &VL5::dout5_pin, 0x44E10820, "pwm", 4, 7},
    {"dout6_gpio", "dout6", &VL5::dout6_gpio, 0x44E10824, "pwm", 4, 7},
    {"dout7_pin", "dout7", &VL5::dout7_pin, 0x44E10874, "uart_tx", 6, 7},
    {"dout8_pin_1", "dout8", &VL5::dout8_pin_1, 0x44E1089C, nullptr, 0, 7},
};

// Every pad follows every mode of its pin, the hidden ones and "input"
// included, in its field and in the control module's register.
TEST_F(Vl5Board, EachPadFollowsItsPinsMode) {
  make();
  std::size_t pads_built = 0;
  for (const Vl5Pad& c : kVl5Pads) {
    SCOPED_TRACE(c.name);
    // Gives null both when there is no such child and when it is of another type, hence the
    // assertion before it is dereferenced.
    auto* found = dynamic_cast<HardDigitalIO*>(product->findChild(c.pin));
    ASSERT_NE(found, nullptr);
    HardDigitalIO& pin = *found;
    PinConfig& pad = (*product).*c.pad;
    EXPECT_EQ(std::string(pad.getName()), c.name);
    // Pads are members of the product but children of their pin in the tree.
    EXPECT_EQ(pad.getParent(), &pin);
    EXPECT_EQ(pad.register_offset.value.get(), c.address);
    // Walks the options the select really has, so a mode added later is tested too and must give
    // `otherwise` unless the table says differently.
    for (const IOBase* option : pin.mode.options()) {
      const std::string mode = option->getName();
      pin.mode.value.set(mode);
      // The null test has to come first, since a std::string must not be compared with a null
      // pointer. For din1_pin_2 "encoder" gives 1 and the other modes give 6.
      const unsigned expected = c.when && mode == c.when ? c.then : c.otherwise;
      EXPECT_EQ(pad.mux_mode.value.get(), expected) << "in mode " << mode;
      // The mask keeps the three bits of the mux mode. The other bits of the register are not
      // compared here.
      EXPECT_EQ(padRegister(c.address) & 0x7, expected) << "the register in mode " << mode;
    }
    ++pads_built;
  }
  // Guards the table itself: a row lost from it would otherwise go unnoticed. A pad added to the
  // table needs a new count here.
  EXPECT_EQ(pads_built, 25u);
}

// Without a configuration the outputs come up undriven, although "input" is not among the modes
// they offer.
TEST_F(Vl5Board, WithoutAConfiguredModeTheOutputsStartAsInputs) {
  make();
  VL5& p = *product;
  for (HardDigitalIO* out : p.outputs) {
    EXPECT_EQ(out->mode.value.get(), "input") << out->getName();
    // Hiding takes the mode out of the choice shown; the select can still hold it as its value.
    EXPECT_TRUE(vl5_option(out->mode, "input")->hidden.get()) << out->getName();
    EXPECT_FALSE(out->channel().output_enable.value.get()) << out->getName();
  }
  for (const Vl5Pad& c : kVl5Pads) {
    // rfind with position 0 matches at the start of the name only, which picks the pads of the
    // outputs.
    if (std::string(c.name).rfind("dout", 0) != 0) continue;
    // "input" is not the `when` of any output pad, so the expected mux mode is `otherwise` for
    // each of them.
    EXPECT_EQ(((*product).*c.pad).mux_mode.value.get(), c.otherwise) << c.name;
    EXPECT_EQ(padRegister(c.address) & 0x7, c.otherwise) << c.name;
  }

  // A configured mode is applied from the start.
  make(VTree().set("dout1/mode/value", "output").set("dout3/mode/value", "pwm"));
  EXPECT_EQ(product->dout1.mode.value.get(), "output");
  // Dout_1 sits on gpio_0[2]. Its direction is checked in the field here and in the simulated bank
  // at the end.
  EXPECT_TRUE(product->gpio_0[2].output_enable.value.get());
  EXPECT_EQ(product->dout3_pin_1.mux_mode.value.get(), 4);
  // The two pads of dout3 react to different modes: "pwm" moves the first from 7 to 4, while the
  // second leaves 6 for "pru_output" alone.
  EXPECT_EQ(product->dout3_pin_2.mux_mode.value.get(), 6);
  EXPECT_TRUE(bank("gpio0").outputEnabled(2));
}

// ------------------------------------------------------------------ start pass

TEST_F(Vl5Board, TheStartPassWritesThePadsThenSetsTheLineDirections) {
  // build() leaves the init phases to the test, so the listeners can be connected and the log
  // emptied before init1() runs.
  build();
  VL5& p = *product;
  // The order in which the start pass gives the lines their directions.
  std::vector<std::string> directions;
  // Listens on every line of the three banks, so a direction given to a line that the expected
  // list lacks shows up as an extra entry.
  for (GPIOModule* module : {&p.gpio_0, &p.gpio_1, &p.gpio_2})
    for (GPIOModule::Channel& line : module->channels)
      line.output_enable.value.get(EVENT_VALUE_CHANGED).connect([&directions, &line] {
        directions.push_back(line.getPath() + (line.output_enable.value.get() ? " out" : " in"));
      });
  // Drops what was written while the product was being built.
  simulated->memory().clearWriteLog();
  p.init1();

  std::vector<Vl5Write> expected;
  // Adds one four-byte write of the same value for each register, in the order given. That is the
  // order of writing, not of addresses: 0x44E10884 comes before 0x44E10880.
  auto append = [&expected](std::initializer_list<std::uint32_t> registers, std::uint32_t value) {
    for (std::uint32_t physical : registers) expected.push_back({physical, 4, value});
  };
  // The low three bits of a value are the mux mode that the other tests mask out: 0x2E gives 6,
  // 0x2F gives 7 and 0x4D gives 5.
  append({0x44E108A0, 0x44E108A4, 0x44E108A8, 0x44E108AC, 0x44E108B0, 0x44E108B4, 0x44E108B8, 0x44E108BC}, 0x2E);
  append({0x44E10818, 0x44E1081C, 0x44E10808, 0x44E1080C}, 0x2F);
  append({0x44E10884, 0x44E10880}, 0x4D);
  append({0x44E10814, 0x44E10810, 0x44E10804, 0x44E1082C, 0x44E1087C}, 0x2F);
  append({0x44E10800}, 0x07);
  append({0x44E108E0}, 0x0D);
  append({0x44E108E4}, 0x36);
  append({0x44E108E8}, 0x4D);
  append({0x44E108EC}, 0x15);
  append({0x44E10990}, 0x4D);
  append({0x44E10998}, 0x0D);
  append({0x44E10994}, 0x36);
  append({0x44E109A4}, 0x15);
  append({0x44E108C0}, 0x2F);
  append({0x44E10898, 0x44E10828, 0x44E1088C, 0x44E1083C}, 0x37);
  std::vector<Vl5Write> pads;
  // Keeps the writes that fall into the address range of the pads, so those to other registers do
  // not disturb the comparison.
  for (const Vl5Write& w : simulated->memory().writeLog())
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  // Pad writes that come before the block are passed over. From its first entry to the end of the
  // log the match must be exact, so a missing, swapped or additional write fails.
  const auto first = std::find(pads.begin(), pads.end(), expected.front());
  ASSERT_NE(first, pads.end());
  EXPECT_EQ(std::vector<Vl5Write>(first, pads.end()), expected);

  // Lines made inputs appear here as well, so a direction of "in" raises the change event too.
  const std::vector<std::string> order = {
      "/vl5/gpio_0/27 out", "/vl5/gpio_1/29 out", "/vl5/gpio_1/6 out",  "/vl5/gpio_1/7 out",
      "/vl5/gpio_1/2 out",  "/vl5/gpio_1/3 out",  "/vl5/gpio_1/5 in",   "/vl5/gpio_1/4 out",
      "/vl5/gpio_1/1 out",  "/vl5/gpio_2/14 in",  "/vl5/gpio_1/15 in",  "/vl5/gpio_2/1 in",
      "/vl5/gpio_0/26 in",  "/vl5/gpio_2/4 in",   "/vl5/gpio_1/0 out",  "/vl5/gpio_1/17 out"};
  EXPECT_EQ(directions, order);

  // Once mapped, the banks drive what the fields say.
  p.init2();
  p.init3();
  // The fields were set in init1(); this looks at the simulated banks and shows that the
  // directions reached them.
  for (unsigned line : {29u, 6u, 7u, 2u, 3u, 4u, 1u, 0u, 17u}) EXPECT_TRUE(bank("gpio1").outputEnabled(line)) << line;
  for (unsigned line : {5u, 15u}) EXPECT_FALSE(bank("gpio1").outputEnabled(line)) << line;
  EXPECT_TRUE(bank("gpio0").outputEnabled(27));
  EXPECT_FALSE(bank("gpio0").outputEnabled(26));
  for (unsigned line : {14u, 1u, 4u}) EXPECT_FALSE(bank("gpio2").outputEnabled(line)) << line;
}

TEST_F(Vl5Board, TheDacResetDrivesItsLineOnlyOnceTheProductIsInitialised) {
  build();
  VL5& p = *product;
  p.init1();
  p.init2();
  // Before the product's initialised event: the line stays where it is.
  p.dac.reset.value.set(true);
  EXPECT_FALSE(p.dac_reset_line.command.value.get());
  EXPECT_FALSE(bank("gpio1").level(0));
  p.init3();
  ASSERT_TRUE(p.isInitialized());
  EXPECT_FALSE(bank("gpio1").level(0)) << "what the reset held before is not copied";

  // The field still holds true from before init3(), so it goes to false first. That makes the
  // set(true) below a real change, which the line has to follow.
  p.dac.reset.value.set(false);
  EXPECT_FALSE(p.dac_reset_line.command.value.get());
  EXPECT_FALSE(bank("gpio1").level(0));
  p.dac.reset.value.set(true);
  EXPECT_TRUE(p.dac_reset_line.command.value.get());
  EXPECT_TRUE(bank("gpio1").level(0));
  // A high level reaches the DAC only if the line is an output, a direction the start pass gave
  // it.
  EXPECT_TRUE(bank("gpio1").outputEnabled(0));
  p.dac.reset.value.set(false);
  EXPECT_FALSE(bank("gpio1").level(0));
}

}  // namespace
