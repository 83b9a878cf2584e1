// The ZEK8 product on the simulated AM572x: its defaults under the
// configuration, the pads of its fibre and expansion pins following their
// modes, the fixed pads and output drivers of its start pass, its windows
// and page, the GPIO readback routine, and the shipped demo.
#include "products/ZEK8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <atomic>
#include <chrono>
#include <mutex>

#include <csignal>

#include "core/NodeFactory.h"
#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/ScopedMachine.h"
#include "core/Root.h"
#include "std/aps.h"
#include "std/platform/threads.h"
#include "support/BareRoot.h"
#include "support/WaitUntil.h"
#include "formats/HTML.h"
#include "sim/GpioBank.h"
#include "sim/Profile.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"

namespace {

using Write = sim::PhysicalMemory::Write;

// The 25 fixed pads of the start pass, in their order.
constexpr std::uint32_t kFixedPads[] = {
    0x4A003514, 0x4A003518, 0x4A003544, 0x4A003548, 0x4A00354C, 0x4A003550, 0x4A00379C, 0x4A0037A0, 0x4A003478,
    0x4A00347C, 0x4A0035F8, 0x4A003634, 0x4A0035CC, 0x4A003638, 0x4A003568, 0x4A0035E4, 0x4A003460, 0x4A0036E8,
    0x4A003694, 0x4A0036B4, 0x4A0036B8, 0x4A0036E4, 0x4A0035D8, 0x4A003648, 0x4A00364C};

// Fixture for the tests that drive the product by hand. Members are destroyed in reverse order, so
// the product, declared last, can never outlive the root, the simulated board or the device folder
// it was built on.
struct Zek8Board : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated{sim::Profile::kAm572xMachine};
  test::TestRoot root;
  std::unique_ptr<ZEK8> product;

  void SetUp() override {
    test::ClockedTest::SetUp();
    // The four names are the ones the product's PRU cores install by default, as the first test
    // checks, so a plain start finds an image for each core.
    test::install_stub_firmware(device, {"zek8_pru1_0", "zek8_pru1_1", "zek8_pru2_0", "zek8_pru2_1"});
  }
  void TearDown() override {
    // The product goes first, while the root's async object and the clock set up by the base class
    // still exist.
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }
  // Built and started; only through the pass that applies its tree when not `start`.
  void make(VTree tree = VTree(), bool start = true) {
    // The parent has to be in the tree before construction, because the product receives its root
    // through the tree alone. The tree is taken by value, so the caller's copy keeps its own
    // parent and name.
    tree.setParent(&root);
    tree.set("name", "zek8");
    // A test may call make() twice. Assigning the new product directly would construct it while
    // the old one was still alive, so the old one is stopped and destroyed first and two products
    // never share the root.
    test::stop_and_destroy(product);
    product = std::make_unique<ZEK8>(tree);
    if (start) {
      product->init();
    } else {
      // Leaves init1(), init2() and init3() to the test, which can then look at the effect of a
      // single pass.
      product->init0();
    }
  }
  // Every pad node with its register, in construction order.
  struct Pad {
    // Points into the current product, so a list from pads() is stale once make() has replaced
    // that product.
    PinConfig* pad;
    const char* path;
    std::uint32_t address;
  };
  // Needs a product, so make() must have run. The table ties three things together per pad: the
  // member, its place in the node tree and its physical register address. Tests use it both for
  // checking the layout and for walking all mode-dependent pads.
  std::vector<Pad> pads() {
    ZEK8& p = *product;
    return {{&p.d1_gpio, "/zek8/digital_expansion/d1/d1_gpio", 0x4A003604},
            {&p.d1_aux1, "/zek8/digital_expansion/d1/d1_aux1", 0x4A003794},
            {&p.d2_gpio, "/zek8/digital_expansion/d2/d2_gpio", 0x4A003608},
            {&p.d2_aux1, "/zek8/digital_expansion/d2/d2_aux1", 0x4A003798},
            {&p.d3_gpio, "/zek8/digital_expansion/d3/d3_gpio", 0x4A003630},
            {&p.d3_aux1, "/zek8/digital_expansion/d3/d3_aux1", 0x4A003774},
            {&p.d3_aux2, "/zek8/digital_expansion/d3/d3_aux2", 0x4A003450},
            {&p.d4_gpio, "/zek8/digital_expansion/d4/d4_gpio", 0x4A00362C},
            {&p.d4_aux1, "/zek8/digital_expansion/d4/d4_aux1", 0x4A003778},
            {&p.d4_aux2, "/zek8/digital_expansion/d4/d4_aux2", 0x4A003454},
            {&p.ft1_gpio, "/zek8/ft1/ft1_gpio", 0x4A003614},
            {&p.ft1_aux, "/zek8/ft1/ft1_aux", 0x4A003620},
            {&p.fr1_gpio, "/zek8/fr1/fr1_gpio", 0x4A003610},
            {&p.fr1_aux, "/zek8/fr1/fr1_aux", 0x4A00361C},
            {&p.ft2_gpio, "/zek8/ft2/ft2_gpio", 0x4A0035F0},
            {&p.ft2_aux1, "/zek8/ft2/ft2_aux1", 0x4A0034F8},
            {&p.ft2_aux2, "/zek8/ft2/ft2_aux2", 0x4A003738},
            {&p.fr2_gpio, "/zek8/fr2/fr2_gpio", 0x4A0035F4},
            {&p.fr2_aux1, "/zek8/fr2/fr2_aux1", 0x4A003734},
            {&p.fr2_aux2, "/zek8/fr2/fr2_aux2", 0x4A0034F4},
            {&p.ft3_aux1, "/zek8/ft3/ft3_aux1", 0x4A003788},
            {&p.ft3_aux_2, "/zek8/ft3/ft3_aux_2", 0x4A003564},
            {&p.fr3_aux, "/zek8/fr3/fr3_aux", 0x4A003784}};
  }
};

TEST_F(Zek8Board, DefaultsAndTheConfigurationOverThem) {
  // Created by name through the factory rather than by make(), which shows that the product is
  // registered and that the factory's node really is a ZEK8. No setting but the name is given, so
  // what follows are the defaults.
  std::unique_ptr<Node> made(NodeFactory::create("zek8", test::named(&root, "zek8")));
  product.reset(dynamic_cast<ZEK8*>(made.release()));
  ASSERT_NE(product, nullptr);
  product->init();
  // Valid only until the make() further down, which destroys this product.
  ZEK8* bare = product.get();
  EXPECT_EQ(bare->getLabel(), "ZEK8");
  EXPECT_EQ(bare->detail.get(), "ZEK8 Demonstration");
  EXPECT_TRUE(bare->gaussian_enabled.isTrue());
  EXPECT_EQ(bare->gaussian_enabled.getLabel(), "Gaussian Fit Enabled");
  EXPECT_EQ(bare->gaussian_enabled.store.get(), "config");
  EXPECT_EQ(bare->pruss_1.pru0.install.value.get(), "zek8_pru1_0");
  EXPECT_EQ(bare->pruss_1.pru1.install.value.get(), "zek8_pru1_1");
  EXPECT_EQ(bare->pruss_2.pru0.install.value.get(), "zek8_pru2_0");
  EXPECT_EQ(bare->pruss_2.pru1.install.value.get(), "zek8_pru2_1");
  for (const char* name : {"zek8", "ZEK8"}) EXPECT_TRUE(NodeFactory::has(name)) << name;

  // Sets one of the four install values, the label and the Gaussian switch. The check on
  // pruss_2/pru0 then shows that a sibling without an entry keeps its default, so the
  // configuration overrides value by value and not by whole branch.
  make(VTree().set("pruss_2/pru1/install/value", "other").set("label", "Bench").set("gaussian_enabled/value", "false"));
  EXPECT_EQ(product->getLabel(), "Bench");
  EXPECT_EQ(product->pruss_2.pru1.install.value.get(), "other");
  EXPECT_EQ(product->pruss_2.pru0.install.value.get(), "zek8_pru2_0");
  EXPECT_FALSE(product->gaussian_enabled.isTrue());
}

TEST_F(Zek8Board, GaussianFitEnabledFollowsItsSetting) {
  make();
  EXPECT_TRUE(product->isGaussianFitEnabled());
  // Changed after the start, so the accessor has to read the present value; a copy taken during
  // init() would fail here.
  product->gaussian_enabled.value.set(false);
  EXPECT_FALSE(product->isGaussianFitEnabled());
  product->gaussian_enabled.value.set(true);
  EXPECT_TRUE(product->isGaussianFitEnabled());
}

TEST_F(Zek8Board, ChildrenPinsAndPadsWhereTheBoardPutsThem) {
  make();
  ZEK8& p = *product;
  // Listed in the order expected among the product's children. The loop compares neighbours with a
  // strict less-than, so other children may lie between them, but no two may share an index or
  // swap places.
  const Node* ordered[] = {&p.gaussian_enabled, &p.table_window, &p.table_line_chart_window,
                           &p.configuration_window, &p.analog_input_plot_window, &p.digital_expansion,
                           &p.ft1, &p.fr1, &p.ft2, &p.fr2, &p.ft3, &p.fr3};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    EXPECT_EQ(ordered[i]->getParent(), product.get()) << ordered[i]->getName();
    if (i > 0) EXPECT_LT(ordered[i - 1]->getIndex(), ordered[i]->getIndex()) << ordered[i]->getName();
  }
  struct Window {
    WorkWindow* window;
    const char* label;
    const char* icon;
  } windows[] = {{&p.table_window, "Table", "th"},
                 {&p.table_line_chart_window, "Table Line Chart", "series-filtered"},
                 {&p.configuration_window, "Device Configuration", "cog"},
                 {&p.analog_input_plot_window, "Analog Input Plot", "timeline-line-chart"}};
  for (const Window& w : windows) {
    EXPECT_EQ(w.window->getLabel(), w.label);
    EXPECT_EQ(w.window->icon.get(), w.icon);
  }
  // Pins on their lines with the board's settings.
  struct Pin {
    HardDigitalIO* pin;
    // Compared by address, so the pin must use this very channel of the bank, not one with equal
    // settings.
    GPIOModule::Channel* line;
    int pru_gpio_index;
    // Null for d1 to d4, whose labels are left unchecked.
    const char* label;
    // Mode options that must exist and be visible on this pin. The list is a minimum: another
    // visible option does not fail the test.
    std::vector<const char*> shown;
  } pins[] = {{&p.d1, &p.gpio_8[10], 7, nullptr, {"pwm", "uart_rx"}},
              {&p.d2, &p.gpio_8[11], 8, nullptr, {"pwm", "uart_tx"}},
              {&p.d3, &p.gpio_8[21], 18, nullptr, {"pwm", "uart_rx"}},
              {&p.d4, &p.gpio_8[20], 17, nullptr, {"pwm", "uart_tx"}},
              {&p.ft1, &p.gpio_8[14], 11, "FT1", {"uart_tx", "pru_output"}},
              {&p.fr1, &p.gpio_8[13], 10, "FR1", {"uart_rx", "pru_input"}},
              {&p.ft2, &p.gpio_8[5], 2, "FT2", {"pru_output", "pwm", "uart_tx"}},
              {&p.fr2, &p.gpio_8[6], 3, "FR2", {"pru_input", "uart_rx"}},
              {&p.ft3, &p.gpio_7[0], 5, "FT3", {"pru_output", "pwm", "uart_tx"}},
              {&p.fr3, &p.gpio_6[31], 4, "FR3", {"uart_rx"}}};
  for (const Pin& pin : pins) {
    EXPECT_EQ(&pin.pin->channel(), pin.line) << pin.pin->getName();
    EXPECT_EQ(pin.pin->pru_gpio_index.value.get(), pin.pru_gpio_index) << pin.pin->getName();
    if (pin.label) {
      EXPECT_EQ(pin.pin->getLabel(), pin.label);
    }
    for (const char* option : pin.shown) {
      const auto* io = dynamic_cast<const IOBase*>(pin.pin->mode.findChild(option));
      // Fatal, because the next line dereferences the pointer. It is null both when the mode has
      // no such child and when the child is not an IOBase.
      ASSERT_NE(io, nullptr) << option;
      EXPECT_FALSE(io->hidden.get()) << pin.pin->getName() << " " << option;
    }
  }
  // The same option carries a different label on each of these pins, since each is wired to its
  // own PWM output.
  EXPECT_EQ(dynamic_cast<const IOBase*>(p.d1.mode.findChild("pwm"))->getLabel(), "PWM 3 A Output");
  EXPECT_EQ(dynamic_cast<const IOBase*>(p.d4.mode.findChild("pwm"))->getLabel(), "PWM 2 B Output");
  EXPECT_EQ(dynamic_cast<const IOBase*>(p.ft2.mode.findChild("pwm"))->getLabel(), "PWM 1 B Output");
  EXPECT_EQ(dynamic_cast<const IOBase*>(p.ft3.mode.findChild("pwm"))->getLabel(), "PWM 1 A Output");
  // The sensor is a member of digital_expansion but hangs below the I2C bus in the node tree, so
  // C++ ownership and tree parent differ here.
  EXPECT_EQ(p.digital_expansion.environmental_sensor.getParent(), &p.i2c2);
  for (const Pad& pad : pads()) {
    EXPECT_EQ(pad.pad->getPath(), pad.path);
    EXPECT_EQ(pad.pad->register_offset.value.get(), pad.address) << pad.path;
  }
}

// Every pad the product writes lies in the simulated board's core control module.
TEST_F(Zek8Board, EveryPadAddressLiesInTheSimulatedControlModule) {
  // The addresses are there after construction and the first pass, so the later passes are not
  // needed.
  make(VTree(), false);
  const sim::Profile profile = sim::Profile::for_machine(sim::Profile::kAm572xMachine);
  const auto module = std::find_if(profile.regions.begin(), profile.regions.end(),
                                   [](const sim::RegionSpec& r) { return r.name == "ctrl_module_core"; });
  // Fatal, since the iterator is dereferenced right after and would be the end iterator if the
  // profile had no region of that name.
  ASSERT_NE(module, profile.regions.end());
  EXPECT_EQ(module->base, 0x4A002000u);
  std::vector<std::uint32_t> addresses(std::begin(kFixedPads), std::end(kFixedPads));
  for (const Pad& pad : pads()) addresses.push_back(pad.address);
  for (std::uint32_t address : addresses) {
    EXPECT_GE(address, module->base) << std::hex << address;
    // A pad register is four bytes wide, so its end has to fit as well as its start. The highest
    // address in the two lists is 0x4A0037A0, which ends at 0x4A0037A4; with the base at
    // 0x4A002000 the region must cover at least 0x17A4 bytes.
    EXPECT_LE(address + 4u, module->base + module->size) << std::hex << address;
  }
}

TEST_F(Zek8Board, ThePadsFollowTheModesOfTheirPins) {
  make();
  ZEK8& p = *product;
  // At the end of the start passes: each pin's configured mode (input or output).
  for (const Pad& pad : pads()) {
    // Four auxiliary pads do not rest at 14 like the others: those of ft1 and fr1 stay at 2, and
    // the first ones of d1 and d2 sit at 10 while their pin is a plain input or output.
    const bool fixed_two = pad.pad == &p.ft1_aux || pad.pad == &p.fr1_aux;
    const bool fixed_ten = pad.pad == &p.d1_aux1 || pad.pad == &p.d2_aux1;
    EXPECT_EQ(pad.pad->mux_mode.value.get(), fixed_two ? 2 : fixed_ten ? 10 : 14) << pad.path;
  }
  // The cases run in order on one product, so each starts from the pads its predecessor left. For
  // d3, "pwm" puts d3_aux1 at 10; the following "uart_rx" must bring it back to 14 and set d3_aux2
  // to 8. Reordering the rows changes which transitions are covered.
  struct Case {
    HardDigitalIO* pin;
    const char* mode;
    // The pads checked for this mode with their expected mux value. A pad of the pin may be
    // absent, as d2_gpio is in the "uart_rx" row of d2, and is then not checked.
    std::vector<std::pair<PinConfig*, unsigned>> pads;
  } cases[] = {
      {&p.d3, "pwm", {{&p.d3_aux1, 10}, {&p.d3_gpio, 14}, {&p.d3_aux2, 14}}},
      {&p.d3, "uart_rx", {{&p.d3_aux2, 8}, {&p.d3_aux1, 14}, {&p.d3_gpio, 14}}},
      {&p.d3, "pru_input", {{&p.d3_gpio, 12}, {&p.d3_aux1, 14}, {&p.d3_aux2, 14}}},
      {&p.d1, "uart_rx", {{&p.d1_aux1, 2}, {&p.d1_gpio, 14}}},
      {&p.d1, "pwm", {{&p.d1_aux1, 10}, {&p.d1_gpio, 14}}},
      {&p.d1, "pru_input", {{&p.d1_aux1, 10}, {&p.d1_gpio, 12}}},
      {&p.d1, "uart_tx", {{&p.d1_aux1, 10}, {&p.d1_gpio, 14}}},
      {&p.d2, "uart_tx", {{&p.d2_aux1, 2}, {&p.d2_gpio, 14}}},
      {&p.d2, "uart_rx", {{&p.d2_aux1, 10}}},
      {&p.d2, "pru_output", {{&p.d2_aux1, 10}, {&p.d2_gpio, 13}}},
      {&p.d4, "pwm", {{&p.d4_aux1, 10}, {&p.d4_aux2, 14}, {&p.d4_gpio, 14}}},
      {&p.d4, "uart_tx", {{&p.d4_aux1, 14}, {&p.d4_aux2, 8}}},
      {&p.ft1, "pru_output", {{&p.ft1_gpio, 13}, {&p.ft1_aux, 2}}},
      {&p.ft1, "uart_tx", {{&p.ft1_gpio, 14}, {&p.ft1_aux, 2}}},
      {&p.fr1, "pru_input", {{&p.fr1_gpio, 12}, {&p.fr1_aux, 2}}},
      {&p.fr1, "uart_rx", {{&p.fr1_gpio, 14}, {&p.fr1_aux, 2}}},
      {&p.ft2, "pwm", {{&p.ft2_aux1, 10}, {&p.ft2_aux2, 14}, {&p.ft2_gpio, 14}}},
      {&p.ft2, "uart_tx", {{&p.ft2_aux1, 14}, {&p.ft2_aux2, 3}}},
      {&p.ft2, "pru_output", {{&p.ft2_gpio, 13}, {&p.ft2_aux2, 14}}},
      {&p.fr2, "uart_rx", {{&p.fr2_aux1, 3}, {&p.fr2_aux2, 5}, {&p.fr2_gpio, 14}}},
      {&p.fr2, "pru_input", {{&p.fr2_aux1, 14}, {&p.fr2_aux2, 14}, {&p.fr2_gpio, 12}}},
      {&p.fr2, "input", {{&p.fr2_aux1, 14}, {&p.fr2_aux2, 14}, {&p.fr2_gpio, 14}}},
      {&p.ft3, "uart_tx", {{&p.ft3_aux1, 2}, {&p.ft3_aux_2, 14}}},
      {&p.ft3, "pru_output", {{&p.ft3_aux1, 13}}},
      {&p.ft3, "pwm", {{&p.ft3_aux1, 14}, {&p.ft3_aux_2, 10}}},
      {&p.ft3, "output", {{&p.ft3_aux1, 14}, {&p.ft3_aux_2, 14}}},
      {&p.fr3, "pru_input", {{&p.fr3_aux, 12}}},
      {&p.fr3, "uart_rx", {{&p.fr3_aux, 2}}},
      {&p.fr3, "input", {{&p.fr3_aux, 14}}},
  };
  for (const Case& c : cases) {
    c.pin->mode.value.set(c.mode);
    // Makes sure the mode was accepted. Otherwise the pads would be compared with the expectations
    // of a mode that was never selected.
    ASSERT_EQ(c.pin->mode.value.get(), c.mode);
    for (const auto& [pad, mux] : c.pads) {
      EXPECT_EQ(pad->mux_mode.value.get(), mux) << c.pin->getName() << " " << c.mode << " " << pad->getName();
      // Checks the hardware side too: the register must hold the pad's complete word, not just the
      // mux value that the node reports.
      EXPECT_EQ(simulated->memory().read32(pad->register_offset.value.get()), pad->padWord()) << pad->getName();
    }
  }
}

TEST_F(Zek8Board, TheStartPassWritesTheFixedPadsAndEnablesTheOutputs) {
  // Stops before init1(), the pass under test, so that its writes and its effect on the outputs
  // can be seen apart from those of the pass before.
  make(VTree(), false);
  ZEK8& p = *product;
  GPIOModule::Channel* outputs[] = {&p.gpio_4[3], &p.gpio_5[4], &p.gpio_5[1], &p.gpio_5[5], &p.gpio_5[0]};
  std::vector<bool> commands;
  // Taken before init1() as the reference: the start may enable these drivers but must leave the
  // commanded levels as they were.
  for (GPIOModule::Channel* line : outputs) commands.push_back(line->command.isTrue());
  // Empties the log of the writes made so far, so that what is read below comes from init1()
  // alone.
  simulated->memory().clearWriteLog();
  product->init1();
  // Keeps the logged order while dropping writes to other addresses. The comparison with the
  // expected list therefore catches a missing, repeated or reordered write, and also a wrong width
  // or value.
  std::vector<Write> fixed;
  for (const Write& w : simulated->memory().writeLog())
    if (std::find(std::begin(kFixedPads), std::end(kFixedPads), w.physical) != std::end(kFixedPads))
      fixed.push_back(w);
  std::vector<Write> expected;
  for (std::uint32_t address : kFixedPads) expected.push_back({address, 4, ZEK8::kFixedPadWord});
  EXPECT_EQ(fixed, expected);
  // The number is spelled out here, so a change of kFixedPadWord is noticed even though the list
  // above, built from that constant, would still match.
  for (std::uint32_t address : kFixedPads) EXPECT_EQ(simulated->memory().read32(address), 0x0005000Fu);
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    EXPECT_TRUE(outputs[i]->output_enable.isTrue()) << i;
    EXPECT_EQ(outputs[i]->command.isTrue(), commands[i]) << "untouched: " << i;
  }
  // Completes the start, to show that the later passes do not touch the commands either.
  product->init2();
  product->init3();
  for (std::size_t i = 0; i < std::size(outputs); ++i)
    EXPECT_EQ(outputs[i]->command.isTrue(), commands[i]) << "untouched after the start: " << i;

  // The order of resetOutputs, seen in the command changes.
  std::vector<std::pair<GPIOModule::Channel*, bool>> changes;
  // Connected after the start has finished. Each handler holds its own copy of the line pointer
  // and appends to the shared list, so the list records the order across all five lines.
  for (GPIOModule::Channel* line : outputs)
    line->command.value.get(EVENT_VALUE_CHANGED).connect([&changes, line] {
      changes.emplace_back(line, line->command.isTrue());
    });
  // Puts each line at the opposite of what resetOutputs() leaves: the first at false, the other
  // four at true. Every line then has to change and so shows up in the list.
  for (GPIOModule::Channel* line : outputs) line->command.value.set(line == outputs[0] ? false : true);
  // Drops the entries caused by the preparation itself.
  changes.clear();
  product->resetOutputs();
  // The order differs from that of the array: outputs[4] is switched before outputs[3], that is
  // gpio_5[0] before gpio_5[5].
  EXPECT_EQ(changes, (std::vector<std::pair<GPIOModule::Channel*, bool>>{
                         {outputs[0], true}, {outputs[1], false}, {outputs[2], false}, {outputs[4], false},
                         {outputs[3], false}}));
}

TEST_F(Zek8Board, WindowsAndPageRenderNothingOfTheirOwn) {
  make();
  ZEK8& p = *product;
  // The element type is spelled out because the windows may be of different derived types, from
  // which a plain braced list could not deduce one common pointer type.
  for (const WorkWindow* window : std::initializer_list<const WorkWindow*>{
           &p.table_window, &p.table_line_chart_window, &p.configuration_window, &p.analog_input_plot_window}) {
    HTML body("div");
    // Compares addresses: the renderer must hand back the element it was given, so that calls can
    // be chained, and not a new one.
    EXPECT_EQ(&window->renderWindowHTML(body), &body);
    EXPECT_EQ(body.childCount(), 0u) << window->getName();
    EXPECT_TRUE(body.text().empty()) << window->getName();
    // The reference window's label and icon stay its own.
    EXPECT_NE(window->getLabel(), "ZEK8");
  }
  // The braced list deduces a single member-pointer type, so this compiles only while all six
  // renderers share one signature.
  for (auto render : {&ZEK8::renderValueHTML, &ZEK8::renderLinksHTML, &ZEK8::renderConfigurationHTML,
                      &ZEK8::renderTableHTML, &ZEK8::renderChartHTML, &ZEK8::renderPlotHTML}) {
    HTML element("div");
    EXPECT_EQ(&(p.*render)(element), &element);
    EXPECT_EQ(element.childCount(), 0u);
  }
  // No expectation follows; these calls pass by returning normally on a started product.
  p.createDefaultWorkspace();
  p.startAcquisition();
  p.stopAcquisition();
}

TEST_F(Zek8Board, TheReadbackRoutineReadsEveryBankEvery200Ms) {
  make();
  std::vector<std::size_t> mine;
  // The test root keeps routines, periods and priorities in parallel lists, so one index addresses
  // all three. The routine is found by its period, and the check for exactly one match keeps that
  // choice unambiguous.
  for (std::size_t i = 0; i < root.routines.size(); ++i)
    if (root.routine_periods[i] == ZEK8::kGpioReadPeriodMs) mine.push_back(i);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(root.routine_priorities[mine[0]], 5);
  sim::GpioBank& bank8 = *simulated->memory().model<sim::GpioBank>("gpio8");
  sim::GpioBank& bank6 = *simulated->memory().model<sim::GpioBank>("gpio6");
  // Three alternating levels force a change in both directions whatever the initial readback was.
  // The two banks get opposite levels, so a routine that read one bank for both would fail.
  for (bool level : {true, false, true}) {
    bank8.setInput(13, level);
    bank6.setInput(31, !level);
    // Called directly on the test's thread, so the result is there on return and no waiting is
    // needed.
    root.routines[mine[0]]();
    EXPECT_EQ(product->fr1.channel().readback.isTrue(), level);
    EXPECT_EQ(product->gpio_6[31].readback.isTrue(), !level);
  }
}

// The routine under the program's own root, whose service worker runs it on
// the thread of its period in the partition of its priority.
struct Zek8OnTheRealRoot : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated{sim::Profile::kAm572xMachine};
  std::unique_ptr<Root> root;
  std::unique_ptr<ZEK8> product;

  void SetUp() override {
    test::ClockedTest::SetUp();
    test::install_stub_firmware(device, {"zek8_pru1_0", "zek8_pru1_1", "zek8_pru2_0", "zek8_pru2_1"});
    // Both partitions exist before the root is made. The test later looks up "background" by name
    // to learn where the routine ran.
    aps::create_partition("critical", 50, 100, 30);
    aps::create_partition("background", 30, 100, 30);
    root = test::bare_root();
    // A fatal failure here skips the test body but still runs TearDown(), which is why that method
    // checks its pointers.
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    // The worker stops before the product does, so that it does not start the readback routine on
    // a product being taken down. The product is then destroyed before the root it hangs from.
    if (root) root->service_worker.stop0();
    // The product may be missing or not yet initialized if the test ended early; stop() is called
    // only on an initialized one.
    if (product && product->isInitialized()) product->stop();
    product.reset();
    root.reset();
    test::ClockedTest::TearDown();
  }
};

TEST_F(Zek8OnTheRealRoot, TheReadbackFollowsTheInputWithinOnePeriodInTheBackground) {
  product = std::make_unique<ZEK8>(VTree(root.get()).set("name", "zek8"));
  product->init();
  sim::GpioBank& bank8 = *simulated->memory().model<sim::GpioBank>("gpio8");
  DigitalIO& readback = product->fr1.channel().readback;
  std::mutex mutex;
  // Starting values that no good run leaves behind. A remaining -2 means the handler never ran,
  // while -1 means it ran on a thread for which the simulated kernel knows no partition.
  int partition = -2;
  int priority = -1;
  // The handler runs on the thread that changes the value, here the one executing the routine, so
  // asking for the current thread inside it reveals the routine's partition and priority. The
  // mutex guards both results, which the test thread reads later.
  readback.value.get(EVENT_VALUE_CHANGED).connect([&] {
    const threads::Id thread = threads::current_id();
    std::lock_guard<std::mutex> lock(mutex);
    partition = simulated->kernel().partitionOf(static_cast<int>(thread)).value_or(-1);
    priority = threads::priority(thread);
  });
  // Started only after the handler is connected, so the first change cannot slip past it.
  root->service_worker.start();
  // Whatever the first runs read, a change now shows within one period of
  // the routine once it runs.
  for (bool level : {true, false, true}) {
    bank8.setInput(13, level);
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::wait_until([&] { return readback.isTrue() == level; }, std::chrono::seconds(10))) << level;
    // Only the falling change is timed. The first rise may include the start of the worker, which
    // says nothing about the period. With a period of 200 ms the limit is one second.
    if (level == false) {
      // The routine was running already: the change took at most a period
      // and the time to take it (bounded generously for a loaded machine).
      EXPECT_LT(std::chrono::steady_clock::now() - changed, std::chrono::milliseconds(ZEK8::kGpioReadPeriodMs * 5));
    }
  }
  // Stopped before the results are read, so that they no longer change. The lock is taken after
  // this call, not before, because a handler still running would need the same mutex.
  root->service_worker.stop0();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(partition, aps::partition_id("background"));
  EXPECT_EQ(priority, ZEK8::kGpioReadPriority);
}

// The shipped demo end to end: the real program on config/zek8.xml and its
// config/zek8.machine.json on the simulated AM572x, on 127.0.0.1: it starts
// cleanly, its four PRU cores run, and a live-data client sees the receiver
// "fr1" follow the square wave on its input.
TEST(Zek8Demo, FourCoresRunAndFr1FollowsItsSquareWave) {
  test::DeviceRoot device;
  const test::ScopedMachine am572x("TI-DRA74X-AM572X-EVM");
  const test::DemoRoot demo(device, "zek8", {"zek8_pru1_0", "zek8_pru1_1", "zek8_pru2_0", "zek8_pru2_1"});
  // The web folder the program watches, as `make run` lays it out.
  device.write("/root/web/index.html", "<!DOCTYPE html>");
  test::ChildProcess qva = demo.start();
  // Fatal like the wait after it: without a started, listening program the requests below have
  // nothing to talk to. The program's output is attached to the failure.
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  for (const char* core : {"pruss_1/pru0", "pruss_1/pru1", "pruss_2/pru0", "pruss_2/pru1"}) {
    const std::string state = std::string("/io/zek8/") + core + "/state/value.json";
    // The reply is JSON, so the quotation marks belong to the expected text. Polled, since a core
    // may reach its running state some time after the port is open.
    EXPECT_TRUE(test::wait_until([&] { return demo.get(state) == "\"running\""; }, std::chrono::seconds(20))) << core << " " << demo.get(state);
  }

  // The wave is 1 s low, 1 s high; the readback is read every 200 ms.
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  const std::string fr1 = "/zek8/gpio_8/13/readback/value";
  ASSERT_TRUE(live.subscribe({fr1}));
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        const auto& seen = live.numbers(fr1);
        int edges = 0;
        // Counts neighbouring samples that differ, so 0, 0, 1, 1, 0 gives two edges. Starting at 1
        // makes an empty or single-sample list count as none. Two edges mean the value went one
        // way and came back, which a single change from an initial value would not show.
        for (std::size_t i = 1; i < seen.size(); ++i) edges += seen[i] != seen[i - 1];
        return edges >= 2;
      },
      std::chrono::seconds(30)))
      << live.last();

  // Ends the demo the way a service manager would. The zero result below requires the program to
  // handle the signal and exit normally.
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  // Searching backwards from position 0 can match only at the very start, so this rejects messages
  // that begin with the prefix and ignores the same text further inside a message.
  for (const std::string& message : qva.messages()) EXPECT_NE(message.rfind("Error: ", 0), 0u) << message;
}

}  // namespace
