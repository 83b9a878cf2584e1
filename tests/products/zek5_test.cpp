// The ZEK5 product's children beside its ADC: the DAC on the ADC's clock,
// the relays on their lines and their LCD rows, the fibre pins and the
// expansion port with the board's settings, the acquisition interlocks, and
// the pads, output drivers and line levels of its start pass.
#include "products/ZEK5.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "Zek5Board.h"
#include "core/AdminManager.h"
#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "sim/DmTimer.h"
#include "sim/GpioBank.h"
#include "support/BareRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::Zek5Board;

// A child that is absent and one that isn't an IOBase both come back as nullptr, so the result can
// be dereferenced only for option names the select is known to have.
const IOBase* zek5_option(SelectIO& select, const char* name) { return dynamic_cast<const IOBase*>(select.findChild(name)); }

using Write = sim::PhysicalMemory::Write;

// Builds the board twice: first bare, to pin the defaults, then with a configuration tree, to show
// that a key in the tree overrides just its own field.
TEST_F(Zek5Board, DefaultsAndTheConfigurationOverThem) {
  make();
  EXPECT_EQ(product->label.get(), "ZEK5");
  EXPECT_EQ(product->detail.get(), "ZEK5 base board");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "zek5_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "zek5_pru1");
  // The modules the fibre and expansion pins can use are shown; the others
  // keep the board's hidden default.
  for (const Node* shown : {static_cast<const Node*>(&product->timer_7), static_cast<const Node*>(&product->pwm_0),
                            static_cast<const Node*>(&product->pwm_1), static_cast<const Node*>(&product->pwm_2),
                            static_cast<const Node*>(&product->qep_0)})
    EXPECT_FALSE(shown->hidden.get()) << shown->getName();
  // The counter-case to the loop above: it shows that the modules aren't simply all visible.
  EXPECT_TRUE(product->qep_1.hidden.get());

  // Keys are slash paths below the product. Setting pru0 alone lets the next checks show that its
  // neighbour pru1 keeps the default name, and pwm_1 goes from shown to hidden.
  make(VTree().set("pruss/pru0/install/value", "other_pru0").set("pwm_1/hidden", "true").set("label", "Bench"));
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "other_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "zek5_pru1");
  EXPECT_TRUE(product->pwm_1.hidden.get());
  EXPECT_EQ(product->label.get(), "Bench");
  // The factory has to know the type in both spellings, lower and upper case.
  for (const char* name : {"zek5", "ZEK5"}) EXPECT_TRUE(NodeFactory::has(name)) << name;
}

TEST_F(Zek5Board, ChildrenInTheirOrderWithTheBoardsSettings) {
  make();
  // The array is the expected order of the children. Only neighbours are compared, which is enough
  // because the comparison is strict; gaps between indexes are allowed, so other children may sit
  // in between.
  const Node* ordered[] = {&product->adc,          &product->dac,          &product->high_voltage,
                           &product->relay_a,      &product->relay_b,      &product->ft1,
                           &product->fr1,          &product->ft2,          &product->fr2,
                           &product->ft3,          &product->fr3,          &product->digital_expansion,
                           &product->xdisplay,     &product->relay_a_widget, &product->relay_b_widget,
                           &product->control_point_table};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    EXPECT_EQ(ordered[i]->getParent(), product.get()) << ordered[i]->getName();
    // The guard is needed because i is unsigned: at 0, i - 1 would wrap round to the largest index
    // instead of meaning "no predecessor".
    if (i > 0) EXPECT_LT(ordered[i - 1]->getIndex(), ordered[i]->getIndex()) << ordered[i]->getName();
  }
  EXPECT_EQ(product->high_voltage.getLabel(), "High Voltage");
  EXPECT_TRUE(product->xdisplay.hidden.get());
  EXPECT_EQ(std::string(product->control_point_table.getName()), "control_point_table");
  EXPECT_EQ(product->control_point_table.getLabel(), "Control Points");
  struct Row {
    XDisplayWidget* widget;
    const char* name;
    const char* label;
    unsigned short row;
  } rows[] = {{&product->relay_a_widget, "relay_a_widget", "RA", 3},
              {&product->relay_b_widget, "relay_b_widget", "RB", 4}};
  for (const Row& r : rows) {
    EXPECT_EQ(std::string(r.widget->getName()), r.name);
    EXPECT_EQ(r.widget->label_widget.value.get(), r.label);
    EXPECT_EQ(r.widget->row_widget.value.get(), r.row);
    // The rows are visible although xdisplay itself is hidden, so the two settings are independent
    // of each other.
    EXPECT_FALSE(r.widget->hidden.get());
  }
  PermissionManager& permission = root.admin.permission;
  struct Interlock {
    InterlockIO* interlock;
    PermissionPolicy* policy;
  } interlocks[] = {{&product->data_acquisition_interlock_protected, &permission.protected_},
                    {&product->data_acquisition_interlock_prescription, &permission.prescription}};
  // The product owns both interlocks as members, yet they hang in the tree under the write permit
  // of a policy. They share one name and are told apart only by that parent.
  for (const Interlock& i : interlocks) {
    // It lives below the administration, which the root's passes start; this
    // fixture's root leaves them to the test.
    i.interlock->init();
    EXPECT_EQ(std::string(i.interlock->getName()), "data_acquisition_interlock");
    EXPECT_EQ(i.interlock->getLabel(), "Data Acquisition Interlock");
    EXPECT_EQ(i.interlock->detail.get(), "The Data Acquisition must not be collecting in order to write.");
    EXPECT_EQ(i.interlock->getParent(), &i.policy->write_permit);
  }
}

TEST_F(Zek5Board, TheGeneralPurposeLinesAreLabelledAndHidden) {
  make();
  GPIOModule::Channel* lines[] = {&product->gpio_2[10], &product->gpio_2[11], &product->gpio_2[12],
                                  &product->gpio_2[13], &product->gpio_1[30], &product->gpio_0[11],
                                  &product->gpio_2[3],  &product->gpio_2[2],  &product->gpio_2[5],
                                  &product->gpio_1[15], &product->gpio_0[8],  &product->gpio_0[9],
                                  &product->gpio_0[10], &product->gpio_1[12], &product->gpio_1[13],
                                  &product->gpio_1[14]};
  GPIOModule::Channel* named[] = {&product->gp_line_1,  &product->gp_line_2,  &product->gp_line_3,
                                  &product->gp_line_4,  &product->gp_line_5,  &product->gp_line_6,
                                  &product->gp_line_7,  &product->gp_line_8,  &product->gp_line_9,
                                  &product->gp_line_10, &product->gp_line_11, &product->gp_line_12,
                                  &product->gp_line_13, &product->gp_line_14, &product->gp_line_15,
                                  &product->gp_line_16};
  for (std::size_t n = 0; n < 16; ++n) {
    // Addresses are compared, not values: gp_lines, the gp_line names and the bank's own channel
    // must be three ways to one object, so that a setting made through one is seen through the
    // others.
    EXPECT_EQ(product->gp_lines[n], lines[n]) << n + 1;
    EXPECT_EQ(named[n], lines[n]) << n + 1;
    EXPECT_EQ(lines[n]->label.get(), "M" + std::to_string(n + 1));
    EXPECT_TRUE(lines[n]->hidden.get()) << n + 1;
  }
  EXPECT_EQ(&product->gpio_1_28, &product->gpio_1[28]);
  EXPECT_EQ(&product->gpio_1_17, &product->gpio_1[17]);
  EXPECT_EQ(&product->relay_a_line, &product->gpio_1[7]);
  EXPECT_EQ(&product->relay_b_line, &product->gpio_1[6]);
  EXPECT_EQ(&product->gpio_1_2, &product->gpio_1[2]);
  EXPECT_EQ(&product->gpio_1_3, &product->gpio_1[3]);
}

TEST_F(Zek5Board, RelaysOnTheirLinesWithTheBoardsSettings) {
  make();
  struct Case {
    Relay* relay;
    const char* label;
    const char* detail;
    // Index of the relay's coil line within gpio_1.
    unsigned line;
  } cases[] = {{&product->relay_a, "Relay A", "Dual redundant solid state relay A.", 7},
               {&product->relay_b, "Relay B", "Dual redundant solid state relay B.", 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.relay->getLabel(), c.label);
    EXPECT_EQ(c.relay->detail.get(), c.detail);
    EXPECT_TRUE(c.relay->permit.inverted_output.value.get());
    EXPECT_EQ(c.relay->automatically_close.permissions.get(), "protected");
    EXPECT_EQ(c.relay->automatically_close.store.get(), "config");
    EXPECT_TRUE(product->gpio_1[c.line].output_enable.value.get()) << c.label;
    // Opened: the inverted output holds the coil line high.
    EXPECT_TRUE(product->gpio_1[c.line].command.value.get()) << c.label;
    EXPECT_FALSE(product->gpio_1[c.line].command.isWritable()) << "switched only through the permit";
  }
  EXPECT_TRUE(product->relay_a.close());
  EXPECT_FALSE(product->gpio_1[7].command.value.get());
  EXPECT_TRUE(product->gpio_1[6].command.value.get());
}

TEST_F(Zek5Board, TheStartPassEnablesTheBoardsOutputs) {
  make();
  for (GPIOModule::Channel* on : {&product->gpio_0[27], &product->gpio_1[28], &product->gpio_1[17],
                                  &product->gpio_2[1], &product->gpio_1[2], &product->gpio_1[3],
                                  &product->gpio_3[18], &product->gpio_3[20]})
    EXPECT_TRUE(on->output_enable.value.get()) << on->getPath();
  EXPECT_FALSE(product->gpio_0[26].output_enable.value.get());
}

TEST_F(Zek5Board, FibrePinsAndTheExpansionPort) {
  make();
  struct Case {
    HardDigitalIO* pin;
    const char* label;
    const char* detail;
    GPIOModule::Channel* channel;
  } cases[] = {{&product->ft1, "FT1", "Fiber optic transmitter 1.", &product->gpio_0[5]},
               {&product->fr1, "FR1", "Fiber optic receiver 1.", &product->gpio_0[4]},
               {&product->ft2, "FT2", "Fiber optic transmitter 2.", &product->gpio_0[3]},
               {&product->fr2, "FR2", "Fiber optic receiver 2.", &product->gpio_0[2]},
               {&product->ft3, "FT3", "Fiber optic transmitter 3.", &product->gpio_0[31]},
               {&product->fr3, "FR3", "Fiber optic receiver 3.", &product->gpio_0[30]}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.pin->getLabel(), c.label);
    EXPECT_EQ(c.pin->detail.get(), c.detail);
    EXPECT_EQ(c.pin->symbol.get(), c.pin->getName());
  }
  // The four fibre pins take indexes 0 to 3, transmitters first, and the expansion pins below take
  // 4 to 7, so no two of these eight pins share an index.
  EXPECT_EQ(product->ft2.pru_gpio_index.value.get(), 0);
  EXPECT_EQ(product->fr2.pru_gpio_index.value.get(), 2);
  EXPECT_EQ(product->ft3.pru_gpio_index.value.get(), 1);
  EXPECT_EQ(product->fr3.pru_gpio_index.value.get(), 3);
  // The board shows peripheral modes and names some of them.
  ASSERT_NE(zek5_option(product->ft2.mode, "pwm"), nullptr);
  // The pointer was asserted non-null just before. The lookups after this one dereference
  // directly, so renaming an option would crash the test rather than fail a check.
  EXPECT_EQ(zek5_option(product->ft2.mode, "pwm")->getLabel(), "PWM 0 A Output");
  EXPECT_FALSE(zek5_option(product->ft2.mode, "pwm")->hidden.get());
  EXPECT_FALSE(zek5_option(product->ft1.mode, "uart_tx")->hidden.get());
  // The hidden options are checked beside the shown ones, because a board that showed everything
  // would otherwise pass.
  EXPECT_TRUE(zek5_option(product->ft1.mode, "pru_output")->hidden.get());
  EXPECT_FALSE(zek5_option(product->fr3.mode, "capture")->hidden.get());
  EXPECT_EQ(zek5_option(product->digital_expansion.d3.mode, "timer")->getLabel(), "Timer 7 I/O");
  EXPECT_FALSE(zek5_option(product->digital_expansion.d1.mode, "can_tx")->hidden.get());
  EXPECT_TRUE(zek5_option(product->digital_expansion.d4.mode, "encoder")->hidden.get());
  // A transmitter is an output: it drives its line.
  product->ft1.value.set(true);
  EXPECT_TRUE(product->gpio_0[5].command.value.get());

  DigitalExpansion& port = product->digital_expansion;
  EXPECT_EQ(port.getPath(), "/zek5/digital_expansion");
  const HardDigitalIO* pins[] = {&port.d1, &port.d2, &port.d3, &port.d4};
  for (int n = 0; n < 4; ++n) EXPECT_EQ(pins[n]->pru_gpio_index.value.get(), 4 + n);
  // The sensor is reached through the port but sits in the tree under the I2C bus, so its path has
  // no digital_expansion in it.
  EXPECT_EQ(port.environmental_sensor.getPath(), "/zek5/i2c2/environmental_sensor");
  // D1 to D4 on gpio_0 lines 22 and 23 and gpio_1 lines 18 and 19.
  port.d3.mode.value.set("output");
  port.d3.value.set(true);
  EXPECT_TRUE(product->gpio_1[18].command.value.get());
}

// Follows one value through the DAC: a voltage set on a channel becomes a code in the PRU shared
// RAM, and the simulated board then picks that code up on its next step.
TEST_F(Zek5Board, TheDacSitsInTheBoardsBlockOnTheAdcsClock) {
  make();
  ZEK5DAC& dac = product->dac;
  EXPECT_EQ(dac.getPath(), "/zek5/dac");
  AnalogOutIO& first = *dac.channel[0];
  EXPECT_EQ(first.getLabel(), "Analog Output 1");
  EXPECT_EQ(dac.channel[7]->getLabel(), "Analog Output 8");
  // The DAC finds its clock through a path string, so renaming the product, the ADC or the
  // frequency field breaks the link without a compile error.
  EXPECT_EQ(first.conversion_frequency_ref.value.get(), "/zek5/adc/conversion_frequency");
  std::uint8_t* shared = product->pruss.shared_ram.load();
  first.value.set(5.0);
  // The word at byte offset 452 carries the code in its low 16 bits; the mask drops the upper
  // half, which this test doesn't check.
  const std::uint32_t code = test::zek5_word<std::uint32_t>(shared, 448 + 4).load() & 0xFFFF;
  // 5 V divided by 10 / 32767 V is 16383.5, which lies between two codes. The tolerance of 1
  // accepts either rounding, 16383 or 16384.
  EXPECT_NEAR(code, 16384, 1) << "10 / 32767 V a code";
  // The stand-in's DAC service takes the code with its next conversion.
  simulated->advance(1);
  EXPECT_EQ(test::zek5_word<std::uint8_t>(shared, 444).load(), 0);
  // The same code must now stand in the low half of the word at offset 456, compared with what was
  // read at 452 rather than with a fixed number, so the rounding doesn't matter.
  EXPECT_EQ(test::zek5_word<std::uint32_t>(shared, 448 + 8).load() & 0xFFFF, code);
}

// ------------------------------------------------------------------ start pass

std::vector<Write> zek5_pad_writes(const std::vector<Write>& log) {
  // Keeps the log's order, which the caller compares. The range is half open, from 0x44E10800 up
  // to but not including 0x44E10A00, so writes to other registers drop out.
  std::vector<Write> pads;
  for (const Write& w : log)
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  return pads;
}

// Offsets count from 0x44E10000, so 0x82C becomes the physical address 0x44E1082C. Entries are
// added at the end, which makes the order of the calls part of the expectation.
void zek5_append(std::vector<Write>& to, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> pads) {
  for (const auto& [offset, value] : pads) to.push_back({0x44E10000 + offset, 4, value});
}

// Splits the start into its passes so that a test can look in between. The order is build, then
// the test's own call of init1, then finish.
struct Zek5Passes : Zek5Board {
  void build(VTree tree = VTree()) {
    // The name and the parent root travel in the tree, which gives the product its place as /zek5.
    product = std::make_unique<ZEK5>(tree.setParent(&root).set("name", "zek5"));
    product->init0();
  }
  void finish() {
    product->init2();
    product->init3();
  }
  sim::GpioBank& bank(const char* name) { return *simulated->memory().model<sim::GpioBank>(name); }
};

// Runs init1 alone and checks what it wrote to the pad registers and what it left in the channel
// fields, then finishes the start and checks that the mapped GPIO banks show the same settings.
TEST_F(Zek5Passes, TheStartPassWritesThePadTablesThenTheLineModes) {
  build();
  // Cleared after build so that writes made by construction and init0 can't be mistaken for those
  // of the pass under test.
  simulated->memory().clearWriteLog();
  product->init1();
  std::vector<Write> expected;
  // Table A.
  zek5_append(expected, {{0x82C, 0x17}, {0x884, 0x2E}, {0x828, 0x2F}, {0x898, 0x0A}, {0x8EC, 0x0D},
                         {0x8A0, 0x2E}, {0x8A4, 0x2E}, {0x8A8, 0x2E}, {0x8AC, 0x2E}, {0x878, 0x0F}});
  // Table B.
  zek5_append(expected, {{0x88C, 0x17}, {0x8E0, 0x15}, {0x8E4, 0x15}, {0x8E8, 0x4D}, {0x844, 0x17}});
  // The general-purpose lines, 1 to 16.
  for (std::uint32_t offset : {0x8B0, 0x8B4, 0x8B8, 0x8BC, 0x880, 0x8DC, 0x894, 0x890, 0x89C, 0x83C, 0x8D0, 0x8D4,
                               0x8D8, 0x830, 0x834, 0x838})
    zek5_append(expected, {{offset, 0x2F}});
  // The relay and control lines.
  zek5_append(expected, {{0x818, 0x17}, {0x81C, 0x17}, {0x808, 0x17}, {0x80C, 0x17}});
  const std::vector<Write> pads = zek5_pad_writes(simulated->memory().writeLog());
  // Pad writes that come before the first table entry are tolerated. From that entry to the end of
  // the log the match is exact: the 35 expected writes, in order, with nothing extra among or
  // after them.
  const auto first = std::find(pads.begin(), pads.end(), expected.front());
  ASSERT_NE(first, pads.end());
  EXPECT_EQ(std::vector<Write>(first, pads.end()), expected);

  // The drivers and levels are in the channels' fields; the banks are not
  // mapped yet.
  for (GPIOModule::Channel* on : {&product->gpio_0[27], &product->gpio_1[28], &product->gpio_1[17],
                                  &product->gpio_2[1], &product->gpio_1[6], &product->gpio_1[7], &product->gpio_1[2],
                                  &product->gpio_1[3], &product->gpio_3[18], &product->gpio_3[20]})
    EXPECT_TRUE(on->output_enable.value.get()) << on->getPath();
  EXPECT_FALSE(product->gpio_0[26].output_enable.value.get());
  // Together with the check above this tells "set to off" from "never set": the pass has to write
  // false to this field explicitly.
  EXPECT_FALSE(product->gpio_0[26].output_enable.value.isUnset());
  // Of these four control lines only 17 starts high; the bank's output register is checked for the
  // same pattern at the end of the test.
  EXPECT_FALSE(product->gpio_1[28].command.value.get());
  EXPECT_TRUE(product->gpio_1[17].command.value.get());
  EXPECT_FALSE(product->gpio_1[3].command.value.get());
  EXPECT_FALSE(product->gpio_1[2].command.value.get());
  for (PinConfig* pad : {&product->ft2_pin_2, &product->fr2_pin_2, &product->d1_aux3, &product->d3_aux3})
    EXPECT_EQ(pad->mux_mode.value.get(), 7) << "before its pin starts: " << pad->getName();

  // Once mapped the banks show them: line 28 is low again after its pulse
  // (this root runs the pulse's timeout at once).
  finish();
  sim::GpioBank& gpio1 = bank("gpio1");
  for (unsigned line : {28u, 17u, 6u, 7u, 2u, 3u}) EXPECT_TRUE(gpio1.outputEnabled(line)) << line;
  EXPECT_TRUE(bank("gpio0").outputEnabled(27));
  EXPECT_FALSE(bank("gpio0").outputEnabled(26));
  EXPECT_TRUE(bank("gpio2").outputEnabled(1));
  EXPECT_TRUE(bank("gpio3").outputEnabled(18));
  EXPECT_TRUE(bank("gpio3").outputEnabled(20));
  const std::uint32_t levels = (1u << 28) | (1u << 17) | (1u << 3) | (1u << 2);
  EXPECT_EQ(gpio1.dataOut() & levels, 1u << 17);
}

// Covers both moments at which the ADC's frequency must reach timer 6: a value set before the
// timer exists in memory, and a change while it runs.
TEST_F(Zek5Passes, TheConversionClockFollowsTheAdcFromTheTimersReadyEvent) {
  build();
  // Asks the simulated timer afresh on each call, so it shows the rate in the registers rather
  // than the product's own idea of it.
  auto timer6 = [&] { return simulated->memory().model<sim::DmTimer>("dmtimer6")->outputFrequency(); };
  // Set before the timer is mapped: applied when it is ready.
  product->adc.conversion_frequency.value.set(25000.0);
  product->init1();
  finish();
  EXPECT_NEAR(timer6(), 25000.0, 1.0);
  product->adc.conversion_frequency.value.set(50000.0);
  EXPECT_NEAR(timer6(), 50000.0, 1.0) << "at once";
  // The product's field must hold the requested value exactly, while the simulated output is only
  // required to be within 1 Hz of it.
  EXPECT_DOUBLE_EQ(product->timer_6.clock_frequency.value.get(), 50000.0);
}

TEST_F(Zek5Board, TheConversionClockStartsAtTheAdcsDefault) {
  make();
  // With nothing configured the timer must run at the ADC's default of 100 kHz, without anyone
  // having changed the frequency to set it going.
  EXPECT_NEAR(simulated->memory().model<sim::DmTimer>("dmtimer6")->outputFrequency(), 100000.0, 1.0);
}

TEST_F(Zek5Board, EachRelayRowShowsItsRelaysStateText) {
  make();
  struct Case {
    Relay* relay;
    XDisplayWidget* widget;
  } cases[] = {{&product->relay_a, &product->relay_a_widget}, {&product->relay_b, &product->relay_b_widget}};
  for (const Case& c : cases) {
    // An empty state would make the comparison below pass for a row that was never filled.
    ASSERT_FALSE(c.relay->state.value.get().empty());
    EXPECT_EQ(c.widget->value_widget.value.get(), c.relay->state.value.get()) << "at start";
    std::vector<std::string> shown;
    // Records the changes of the row's text as they happen, so that a repeated or intermediate
    // text shows up even if the final one is right.
    c.widget->value_widget.value.get(EVENT_VALUE_CHANGED).connect(
        [&] { shown.push_back(c.widget->value_widget.value.get()); });
    ASSERT_TRUE(c.relay->close());
    EXPECT_EQ(c.widget->value_widget.value.get(), c.relay->state.value.get());
    EXPECT_EQ(c.widget->value_widget.value.get(), "closed");
    c.relay->open();
    EXPECT_EQ(c.widget->value_widget.value.get(), c.relay->state.value.get());
    // Exactly two changes are allowed, one for closing and one for opening. The text for the open
    // state is read from the relay, so only "closed" is fixed here.
    EXPECT_EQ(shown, (std::vector<std::string>{"closed", c.relay->state.value.get()}));
  }
  EXPECT_NE(product->relay_a_widget.value_widget.value.get(), "") << "the other row kept its own text";
}

// The delayed pulse under the program's own root, whose timeouts run on its
// I/O thread at their time.
struct Zek5OnTheRealRoot : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  std::unique_ptr<Root> root;
  std::unique_ptr<ZEK5> product;

  void SetUp() override {
    test::ClockedTest::SetUp();
    // The names are the product's default firmware names for its two PRUs; the stubs have to be in
    // place before the product starts.
    test::install_stub_firmware(device, {"zek5_pru0", "zek5_pru1"});
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
  }
  // The order matters. The product is stopped only if it got as far as starting, then the I/O
  // thread is stopped and joined so that no timeout can run into a product being destroyed, and
  // the product goes before the root that is its parent.
  void TearDown() override {
    if (product && product->isInitialized()) product->stop();
    root->async.Context::stop();
    root->async.join();
    product.reset();
    root.reset();
    test::ClockedTest::TearDown();
  }
};

TEST_F(Zek5OnTheRealRoot, Line28PulsesHighForTenMillisecondsHalfASecondAfterStart) {
  using Clock = std::chrono::steady_clock;
  sim::GpioBank& gpio1 = *simulated->memory().model<sim::GpioBank>("gpio1");
  // The listener runs on the root's I/O thread while the test thread reads the edges, so access to
  // the vector goes through this mutex.
  std::mutex mutex;
  std::vector<std::pair<bool, Clock::time_point>> edges;
  const int listener = gpio1.addListener([&](unsigned line, bool level) {
    if (line != 28) return;
    std::lock_guard<std::mutex> lock(mutex);
    edges.emplace_back(level, Clock::now());
  });
  product = std::make_unique<ZEK5>(VTree(root.get()).set("name", "zek5"));
  // Taken before init, so the time to the first edge includes the whole start. It can only be
  // longer than the delay itself, which makes the lower bound below hold on a slow machine.
  const Clock::time_point starting = Clock::now();
  // Started before the I/O thread runs, so the levels right after the start can be checked without
  // racing the pulse.
  product->init();
  // The root's I/O thread has not run yet: nothing has pulsed.
  EXPECT_TRUE(gpio1.outputEnabled(28));
  EXPECT_FALSE(gpio1.level(28));
  EXPECT_TRUE(gpio1.level(17));
  root->async.runContext();
  const auto pulsed = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return edges.size() >= 2;
  };
  // A generous upper limit for a loaded machine; the wait ends as soon as both edges are recorded.
  EXPECT_TRUE(test::wait_until(pulsed, std::chrono::seconds(30)));
  // The listener holds references to locals of this test, so it must be gone before they are.
  gpio1.removeListener(listener);
  std::lock_guard<std::mutex> lock(mutex);
  // Must be asserted before the edges are indexed. It also rejects a third edge recorded by then.
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_TRUE(edges[0].first);
  EXPECT_FALSE(edges[1].first);
  EXPECT_GE(edges[0].second - starting, std::chrono::milliseconds(ZEK5::kPulseDelayMs));
  // Only a lower bound is checked, since thread scheduling can stretch the pulse but must not
  // shorten it.
  EXPECT_GE(edges[1].second - edges[0].second, std::chrono::milliseconds(10));
  EXPECT_FALSE(gpio1.level(28));
  EXPECT_TRUE(gpio1.level(17));
}

// ------------------------------------------------------------------ acquisition interlocks

struct Zek5Interlocks : Zek5Board {
  // The interlocks live in the administration's permits, which the root's
  // passes start; this fixture's root leaves them to the test.
  void startPermits() {
    PermissionManager& permission = root.admin.permission;
    for (PermissionPolicy* policy : {&permission.develop, &permission.protected_, &permission.prescription})
      policy->write_permit.init();
  }
  // One live-data "set" of the IO's value.
  void set(JSONSubscriptionSession& session, const IOBase& io, const std::string& json) {
    // Builds what a client would send, so the write passes through the permission checks. For the
    // ADC frequency and 50000 the data is {"/zek5/adc/conversion_frequency/value":50000}. The json
    // text goes in as it is, so a string value would have to bring its own quotes.
    session.parseIncomingMessage(R"({"event":"set","data":{")" + io.getPath() + R"(/value":)" + json + "}}");
  }
};

// Sends the same kind of writes to four IOs during an acquisition and after it. The two under the
// protected and prescription policies must be refused and then accepted; the develop one and the
// one without a policy must go through both times.
TEST_F(Zek5Interlocks, AnAcquisitionHoldsTheProtectedAndPrescriptionIOsReadOnly) {
  make();
  startPermits();
  // The mode stays the same for the whole test, so a refusal during the acquisition can't be
  // blamed on the mode: the same writes are accepted later.
  root.admin.mode.value.set("develop");
  InterlockIO* interlocks[] = {&product->data_acquisition_interlock_protected,
                               &product->data_acquisition_interlock_prescription};
  TableWindowAcquisition& acquisition = product->adc.data_acquisition;
  // Unset counts as not collecting. The interlocks must therefore pass before anything has ever
  // written the active flag.
  ASSERT_TRUE(acquisition.active.value.isUnset() || !acquisition.active.value.get());
  for (InterlockIO* interlock : interlocks) {
    interlock->evaluate(true);
    EXPECT_FALSE(interlock->isFault()) << "never collected";
  }
  AnalogIO& frequency = product->adc.conversion_frequency;
  IO<unsigned int>& buffer = acquisition.buffer_size;
  AnalogIO& develop = product->high_voltage.voltage_command_gain;
  HardDigitalOutIO& plain = product->ft1;
  // These preconditions pin which policy guards which IO. If one changed, the checks further down
  // would no longer test what they claim.
  ASSERT_EQ(frequency.permissions.get(), "protected");
  ASSERT_EQ(buffer.permissions.get(), "prescription");
  ASSERT_EQ(develop.permissions.get(), "develop");
  ASSERT_EQ(plain.permissions.get(), "");

  JSONSubscriptionSession session;
  // Outgoing messages are thrown away; only the effect on the IOs is looked at.
  session.writer_lambda = [](StringView, bool) {};
  // Without its trigger the acquisition starts at Collect.
  set(session, acquisition.start_trigger.enabled, "false");
  set(session, acquisition.collect_button, "true");
  ASSERT_TRUE(acquisition.active.isTrue());
  for (InterlockIO* interlock : interlocks) EXPECT_TRUE(interlock->isFault()) << interlock->getPath();
  EXPECT_TRUE(root.admin.permission.protected_.write_permit.isRevoked());
  EXPECT_TRUE(root.admin.permission.prescription.write_permit.isRevoked());
  set(session, frequency, "50000");
  set(session, buffer, "500");
  set(session, develop, "150");
  set(session, plain, "true");
  // 100000 and 1000 are the values held before the attempt, so a refused write must leave the old
  // value in place.
  EXPECT_DOUBLE_EQ(frequency.value.get(), 100000.0) << "refused while collecting";
  EXPECT_EQ(buffer.value.get(), 1000u) << "refused while collecting";
  EXPECT_DOUBLE_EQ(develop.value.get(), 150.0);
  EXPECT_TRUE(plain.value.get());

  // Cancel has no policy: it ends the acquisition, and the writes go through.
  set(session, acquisition.cancel_button, "true");
  EXPECT_FALSE(acquisition.active.value.get());
  for (InterlockIO* interlock : interlocks) EXPECT_FALSE(interlock->isFault()) << interlock->getPath();
  set(session, frequency, "50000");
  set(session, buffer, "500");
  set(session, develop, "175");
  set(session, plain, "false");
  EXPECT_DOUBLE_EQ(frequency.value.get(), 50000.0);
  EXPECT_EQ(buffer.value.get(), 500u);
  EXPECT_DOUBLE_EQ(develop.value.get(), 175.0);
  EXPECT_FALSE(plain.value.get());
}

// The interlocks belong to the board but register with permits that outlive it, so destroying the
// board must take them off again. The count of registered interlocks, and evaluating the permits
// afterwards, show whether it did.
TEST_F(Zek5Interlocks, ADestroyedBoardLeavesThePoliciesWithoutItsInterlocks) {
  startPermits();
  PermitIO* permits[] = {&root.admin.permission.protected_.write_permit,
                         &root.admin.permission.prescription.write_permit};
  std::vector<std::size_t> before;
  // Counted while no board exists, so the permits may have interlocks of their own without
  // upsetting the test.
  for (PermitIO* permit : permits) before.push_back(permit->interlocks().size());
  // Looks product up when called, so the one lambda serves the board of each round.
  auto startInterlocks = [&] {
    product->data_acquisition_interlock_protected.init();
    product->data_acquisition_interlock_prescription.init();
  };
  for (int round = 0; round < 2; ++round) {
    make();
    startInterlocks();
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(permits[i]->interlocks().size(), before[i] + 1) << round;
    test::stop_and_destroy(product);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(permits[i]->interlocks().size(), before[i]) << round;
    // Evaluating now would reach a destroyed object if an interlock were still registered.
    for (PermitIO* permit : permits) permit->evaluate();
  }
  // A later board's acquisition reaches its own interlocks only.
  make();
  startInterlocks();
  // The flag is set directly instead of collecting, and the permits are then evaluated by hand to
  // see it.
  product->adc.data_acquisition.active.value.set(true);
  for (PermitIO* permit : permits) {
    permit->evaluate();
    EXPECT_TRUE(permit->isRevoked());
  }
  product->adc.data_acquisition.active.value.set(false);
  for (PermitIO* permit : permits) {
    permit->evaluate();
    EXPECT_TRUE(permit->isGranted());
  }
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(permits[i]->interlocks().size(), before[i] + 1);
}

// ------------------------------------------------------------------ pads

TEST_F(Zek5Board, ThePadsSitUnderTheirPinsAtTheirRegisters) {
  make();
  DigitalExpansion& port = product->digital_expansion;
  // Rows for one pin must stay together and in building order, because the loop compares the index
  // of a pad only with that of the row before it.
  struct Pad {
    PinConfig* pad;
    const char* path;
    std::uint32_t address;
  } pads[] = {{&product->ft1_pin, "/zek5/ft1/ft1_pin", 0x44E1095C},
              {&product->fr1_pin, "/zek5/fr1/fr1_pin", 0x44E10958},
              {&product->ft2_pin_1, "/zek5/ft2/ft2_pin_1", 0x44E10954},
              {&product->ft2_pin_2, "/zek5/ft2/ft2_pin_2", 0x44E10990},
              {&product->fr2_pin_1, "/zek5/fr2/fr2_pin_1", 0x44E10950},
              {&product->fr2_pin_2, "/zek5/fr2/fr2_pin_2", 0x44E10998},
              {&product->ft3_pin_1, "/zek5/ft3/ft3_pin_1", 0x44E10874},
              {&product->ft3_pin_2, "/zek5/ft3/ft3_pin_2", 0x44E10994},
              {&product->fr3_pin_1, "/zek5/fr3/fr3_pin_1", 0x44E10870},
              {&product->fr3_pin_2, "/zek5/fr3/fr3_pin_2", 0x44E1099C},
              {&product->d1_gpio, "/zek5/digital_expansion/d1/d1_gpio", 0x44E10820},
              {&product->d1_aux1, "/zek5/digital_expansion/d1/d1_aux1", 0x44E10964},
              {&product->d1_aux2, "/zek5/digital_expansion/d1/d1_aux2", 0x44E109A0},
              {&product->d1_aux3, "/zek5/digital_expansion/d1/d1_aux3", 0x44E10980},
              {&product->d2_gpio, "/zek5/digital_expansion/d2/d2_gpio", 0x44E10824},
              {&product->d2_aux1, "/zek5/digital_expansion/d2/d2_aux1", 0x44E109A4},
              {&product->d2_aux2, "/zek5/digital_expansion/d2/d2_aux2", 0x44E10984},
              {&product->d3_gpio, "/zek5/digital_expansion/d3/d3_gpio", 0x44E10848},
              {&product->d3_aux1, "/zek5/digital_expansion/d3/d3_aux1", 0x44E109B4},
              {&product->d3_aux2, "/zek5/digital_expansion/d3/d3_aux2", 0x44E109A8},
              {&product->d3_aux3, "/zek5/digital_expansion/d3/d3_aux3", 0x44E108C4},
              {&product->d4_gpio, "/zek5/digital_expansion/d4/d4_gpio", 0x44E1084C},
              {&product->d4_aux1, "/zek5/digital_expansion/d4/d4_aux1", 0x44E109AC},
              {&product->d4_aux2, "/zek5/digital_expansion/d4/d4_aux2", 0x44E108C0}};
  for (std::size_t i = 0; i < std::size(pads); ++i) {
    const Pad& p = pads[i];
    EXPECT_EQ(p.pad->getPath(), p.path);
    // Despite its name the field holds the absolute physical address, not an offset from a base.
    EXPECT_EQ(p.pad->register_offset.value.get(), p.address) << p.path;
    // A change of parent starts a new group: ft2_pin_2 is compared with ft2_pin_1, but ft2_pin_1
    // isn't compared with fr1_pin, whose index counts under another pin.
    if (i > 0 && p.pad->getParent() == pads[i - 1].pad->getParent())
      EXPECT_LT(pads[i - 1].pad->getIndex(), p.pad->getIndex()) << p.path;
  }
  // Each pin is built before its pads, the port's pads after the port.
  EXPECT_LT(product->ft1.getIndex(), product->fr1.getIndex());
  EXPECT_EQ(product->findChild("ft1_pin"), nullptr) << "the pads are the pins' children";
  // The port's pins show the board's options with its labels.
  struct Option {
    HardDigitalIO* pin;
    const char* option;
    // A null label means that the option must be shown but its text isn't checked.
    const char* label;
  } options[] = {{&port.d1, "pwm", "PWM 2 A Output"},          {&port.d1, "encoder", "Encoder 0 A Input"},
                 {&port.d1, "capture", nullptr},                {&port.d1, "uart_rx", nullptr},
                 {&port.d1, "can_tx", nullptr},                 {&port.d2, "pwm", "PWM 2 B Output"},
                 {&port.d2, "encoder", "Encoder 0 B Input"},    {&port.d2, "uart_tx", nullptr},
                 {&port.d2, "can_rx", nullptr},                 {&port.d3, "pwm", "PWM 1 A Output"},
                 {&port.d3, "timer", "Timer 7 I/O"},            {&port.d3, "encoder", "Encoder 0 Index Input"},
                 {&port.d3, "uart_rx", nullptr},                {&port.d4, "pwm", "PWM 1 B Output"},
                 {&port.d4, "uart_tx", nullptr}};
  for (const Option& o : options) {
    const IOBase* option = zek5_option(o.pin->mode, o.option);
    ASSERT_NE(option, nullptr) << o.option;
    EXPECT_FALSE(option->hidden.get()) << o.pin->getName() << " " << o.option;
    if (o.label) EXPECT_EQ(option->getLabel(), o.label);
  }
  EXPECT_TRUE(zek5_option(port.d2.mode, "capture")->hidden.get());
  const HardDigitalIO* pins[] = {&port.d1, &port.d2, &port.d3, &port.d4};
  for (int n = 0; n < 4; ++n) EXPECT_EQ(pins[n]->pru_gpio_index.value.get(), 4 + n);
}

TEST_F(Zek5Board, ThePadsFollowTheModesOfTheirPins) {
  make();
  DigitalExpansion& port = product->digital_expansion;
  // At the end of the start passes every pad holds its value for the mode in
  // force, the fixed ones theirs.
  EXPECT_EQ(product->fr2_pin_2.mux_mode.value.get(), 6);
  EXPECT_EQ(product->d3_aux3.mux_mode.value.get(), 4);
  EXPECT_EQ(product->d1_aux3.mux_mode.value.get(), 0);
  EXPECT_EQ(product->d2_aux2.mux_mode.value.get(), 2);
  struct Case {
    HardDigitalIO* pin;
    const char* mode;
    // Lists the pads to check with the mux mode expected; a pad of the pin that is left out of a
    // row is simply not checked there.
    std::vector<std::pair<PinConfig*, unsigned>> pads;
  } cases[] = {
      {&product->ft1, "uart_tx", {{&product->ft1_pin, 4}}},
      {&product->ft1, "output", {{&product->ft1_pin, 7}}},
      {&product->fr1, "uart_rx", {{&product->fr1_pin, 4}}},
      {&product->ft2, "pwm", {{&product->ft2_pin_1, 7}, {&product->ft2_pin_2, 1}}},
      {&product->ft2, "uart_tx", {{&product->ft2_pin_1, 1}, {&product->ft2_pin_2, 6}}},
      {&product->ft2, "pru_output", {{&product->ft2_pin_1, 7}, {&product->ft2_pin_2, 5}}},
      {&product->fr2, "uart_rx", {{&product->fr2_pin_1, 1}, {&product->fr2_pin_2, 6}}},
      {&product->ft3, "uart_tx", {{&product->ft3_pin_1, 6}, {&product->ft3_pin_2, 6}}},
      {&product->ft3, "pru_output", {{&product->ft3_pin_1, 7}, {&product->ft3_pin_2, 5}}},
      {&product->ft3, "pwm", {{&product->ft3_pin_1, 7}, {&product->ft3_pin_2, 1}}},
      {&product->fr3, "uart_rx", {{&product->fr3_pin_1, 6}, {&product->fr3_pin_2, 6}}},
      {&product->fr3, "capture", {{&product->fr3_pin_1, 7}, {&product->fr3_pin_2, 4}}},
      {&port.d1, "capture",
       {{&product->d1_gpio, 7}, {&product->d1_aux1, 0}, {&product->d1_aux2, 6}, {&product->d1_aux3, 0}}},
      {&port.d1, "pwm",
       {{&product->d1_gpio, 4}, {&product->d1_aux1, 7}, {&product->d1_aux2, 6}, {&product->d1_aux3, 0}}},
      {&port.d1, "encoder", {{&product->d1_gpio, 7}, {&product->d1_aux2, 1}, {&product->d1_aux3, 0}}},
      {&port.d1, "can_tx",
       {{&product->d1_gpio, 7}, {&product->d1_aux1, 7}, {&product->d1_aux2, 6}, {&product->d1_aux3, 2}}},
      {&port.d1, "pru_output", {{&product->d1_aux2, 5}, {&product->d1_aux3, 0}}},
      {&port.d2, "uart_tx", {{&product->d2_gpio, 7}, {&product->d2_aux1, 6}, {&product->d2_aux2, 0}}},
      {&port.d2, "pwm", {{&product->d2_gpio, 4}, {&product->d2_aux2, 2}}},
      {&port.d2, "encoder", {{&product->d2_aux1, 1}, {&product->d2_aux2, 2}}},
      {&port.d3, "timer",
       {{&product->d3_gpio, 7}, {&product->d3_aux1, 4}, {&product->d3_aux2, 6}, {&product->d3_aux3, 4}}},
      {&port.d3, "pwm", {{&product->d3_gpio, 4}, {&product->d3_aux1, 7}, {&product->d3_aux3, 4}}},
      {&port.d3, "encoder", {{&product->d3_aux2, 1}, {&product->d3_aux3, 4}}},
      {&port.d4, "pwm", {{&product->d4_gpio, 4}, {&product->d4_aux1, 6}, {&product->d4_aux2, 7}}},
      {&port.d4, "uart_tx", {{&product->d4_gpio, 7}, {&product->d4_aux2, 4}}},
      {&port.d4, "pru_output", {{&product->d4_aux1, 5}, {&product->d4_aux2, 7}}},
  };
  // The rows run in order on one board, so a mode stays until a later row changes it. D1 shows why
  // this matters: can_tx moves d1_aux3 to 2, and the pru_output row after it requires the pad to
  // be back at 0.
  for (const Case& c : cases) {
    c.pin->mode.value.set(c.mode);
    // Asserted so that a mode the select didn't take fails here and not as a wrong pad.
    ASSERT_EQ(c.pin->mode.value.get(), c.mode);
    for (const auto& [pad, mux] : c.pads) {
      EXPECT_EQ(pad->mux_mode.value.get(), mux) << c.pin->getName() << " " << c.mode << " " << pad->getName();
      // The register word: the mode with the pad's other fields.
      EXPECT_EQ(simulated->memory().read32(pad->register_offset.value.get()), pad->padWord()) << pad->getName();
      // The mux mode occupies the low three bits of the pad word. Checking it apart from the
      // comparison above catches a word that is the same in both places but built from a wrong
      // mode.
      EXPECT_EQ(pad->padWord() & 0x7u, mux) << pad->getName();
    }
  }
  // The mode in force again: no pad register is written.
  simulated->memory().clearWriteLog();
  // This relies on the table: the last row for D4 must be pru_output, or the call would be a real
  // change. The line after it avoids that by setting FT2 to whatever mode it holds.
  port.d4.mode.value.set("pru_output");
  product->ft2.mode.value.set(product->ft2.mode.value.get());
  EXPECT_TRUE(zek5_pad_writes(simulated->memory().writeLog()).empty());
}

TEST_F(Zek5Board, AStoredPwmModeHasItsPadAtStart) {
  // The modes arrive with the configuration, so nothing changes them after the start: the start
  // passes themselves have to bring the pads into line.
  make(VTree().set("ft2/mode/value", "pwm").set("digital_expansion/d1/mode/value", "pwm"));
  EXPECT_EQ(product->ft2.mode.value.get(), "pwm");
  EXPECT_EQ(product->ft2_pin_2.mux_mode.value.get(), 1);
  // The address is the register of ft2_pin_2, and the one further down that of d1_gpio. Reading
  // them shows that the mode reached the hardware and not just the field.
  EXPECT_EQ(simulated->memory().read32(0x44E10990) & 0x7u, 1u);
  EXPECT_EQ(product->d1_gpio.mux_mode.value.get(), 4);
  EXPECT_EQ(simulated->memory().read32(0x44E10820) & 0x7u, 4u);
}

}  // namespace
