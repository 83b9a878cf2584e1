// The twelve-port power distribution on the simulated AM335x: its children
// and defaults, the start pass (pads, port names, enable line, wiring), the
// web switch, the push buttons and jack inputs through the expander models,
// the switch-off rule on a clock the test moves, port 12's overcurrent
// indicator on its sense line, the pads that follow the expansion pins'
// functions, and its pages.
#include "products/GT46.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "sim/GpioBank.h"
#include "sim/I2CBus.h"
#include "sim/PortExpanderChip.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/TestRoot.h"
#include "support/TimerClock.h"

namespace {

using Write = sim::PhysicalMemory::Write;

// Output line (bank, channel), jack channel and button channel of each port.
struct Gt46TestWiring {
  // The fifth character must be the bank's digit, because the wiring test uses it as an index:
  // "gpio2" gives '2' - '0' = 2, which selects gpio_2.
  const char* bank;
  // The line counts from 0 within its bank, while the jack and button channels count from 1 to 16.
  // Users of the table subtract 1 from the latter two before indexing pins or channels.
  unsigned line, jack, button;
};
constexpr Gt46TestWiring kGt46TestWiring[12] = {
    {"gpio1", 13, 14, 2}, {"gpio0", 22, 15, 3}, {"gpio1", 14, 16, 4}, {"gpio0", 26, 8, 5},
    {"gpio0", 23, 7, 6},  {"gpio1", 15, 6, 7},  {"gpio0", 27, 1, 8},  {"gpio2", 1, 2, 16},
    {"gpio1", 12, 3, 15}, {"gpio1", 16, 4, 14}, {"gpio1", 17, 5, 13}, {"gpio3", 16, 13, 1}};

// Puts the product on a simulated board with two expander chips and a clock that moves only when a
// test advances it. The product is declared last, so it would be destroyed before the board and
// the root it uses.
struct Gt46Board : test::TimerClockedTest {
  test::SimulatedBoard simulated;
  test::TestRoot root;
  // The chips are shared between the bus and the fixture, which keeps its own pointers so that
  // tests can change input levels after attaching them.
  std::shared_ptr<sim::QuasiPortChip> jacks = std::make_shared<sim::QuasiPortChip>(2);
  std::shared_ptr<sim::QuasiPortChip> buttons = std::make_shared<sim::QuasiPortChip>(2);
  std::unique_ptr<GT46> product;

  void SetUp() override {
    test::TimerClockedTest::SetUp();
    // No load plugged, no button pressed.
    for (unsigned pin = 0; pin < 16; ++pin) {
      jacks->setLevel(pin, false);
      buttons->setLevel(pin, false);
    }
    // The addresses must match those of control_1 (32, jacks) and control_2 (33, buttons), and the
    // chips must be attached before the product starts to read them.
    bus().attach(32, jacks);
    bus().attach(33, buttons);
  }
  void TearDown() override {
    // The product goes first, while the root, the board and the test clock are still in place; the
    // base class is torn down afterwards.
    test::stop_and_destroy(product, &root.async);
    test::TimerClockedTest::TearDown();
  }
  sim::I2CBus& bus() { return *simulated->i2cBus("/dev/i2c2"); }
  sim::GpioBank& bank(const char* name) { return *simulated->memory().model<sim::GpioBank>(name); }
  // Constructs the product without starting it, for tests that run the init phases one by one. The
  // name "gt46" is the first part of every path the page test expects.
  void build() {
    VTree tree;
    tree.setParent(&root);
    tree.set("name", "gt46");
    product = std::make_unique<GT46>(tree);
  }
  void make() {
    build();
    product->init();
    // The bus opens, then one step reads both expanders.
    for (int step = 0; step < 4; ++step) product->i2c2.service();
  }
  GT46::GT46PortNode& port(std::size_t number) { return product->port(number); }
  // The port's line as the bank drives it.
  bool powered(std::size_t number) {
    // Reads the simulated bank instead of the product's own state. A port counts as powered only
    // if its line is both enabled as an output and high; a high level on a line that is not driven
    // is not enough.
    const Gt46TestWiring& w = kGt46TestWiring[number - 1];
    return bank(w.bank).outputEnabled(w.line) && bank(w.bank).level(w.line);
  }
  // Changes the chip's pin and then has the product read the expander, without which it would not
  // see the new level. Port 3's jack channel 16 is pin 15. A failed read ends only this helper,
  // not the calling test.
  void plug(std::size_t number, bool plugged) {
    jacks->setLevel(kGt46TestWiring[number - 1].jack - 1, plugged);
    ASSERT_TRUE(product->control_1.readState());
  }
  // The press takes effect during readState(), so callers can check the port straight after this
  // call.
  void press(std::size_t number, bool pressed) {
    buttons->setLevel(kGt46TestWiring[number - 1].button - 1, pressed);
    ASSERT_TRUE(product->control_2.readState());
  }
  // One evaluation of the switch-off rule on demand. Since time stands still between calls to
  // advance(), a test decides exactly which moment each evaluation sees.
  void evaluate() { product->emit(EVENT_COMPONENT_EVALUATE); }
};

TEST_F(Gt46Board, ChildrenDefaultsAndWiring) {
  make();
  EXPECT_EQ(product->label.get(), "GT46");
  EXPECT_EQ(product->detail.get(), "GT46");
  // The modules have different types, and a braced list needs one common type, hence the casts to
  // Node. They are the ones left visible, in contrast to timer_5 below.
  for (const Node* module : {static_cast<const Node*>(&product->timer_4), static_cast<const Node*>(&product->timer_7),
                             static_cast<const Node*>(&product->pwm_0), static_cast<const Node*>(&product->pwm_1),
                             static_cast<const Node*>(&product->qep_0)})
    EXPECT_FALSE(module->hidden.get()) << module->getName();
  EXPECT_TRUE(product->timer_5.hidden.get());
  for (const char* name : {"gt46", "GT46"}) EXPECT_TRUE(NodeFactory::has(name)) << name;
  EXPECT_EQ(product->control_1.getParent(), &product->i2c2);
  EXPECT_EQ(product->control_1.address.value.get(), 32);
  EXPECT_EQ(product->control_2.address.value.get(), 33);
  EXPECT_TRUE(product->xdisplay.hidden.get());

  GPIOModule* banks[] = {&product->gpio_0, &product->gpio_1, &product->gpio_2, &product->gpio_3};
  for (std::size_t number = 1; number <= 12; ++number) {
    GT46::GT46PortNode& p = port(number);
    const Gt46TestWiring& w = kGt46TestWiring[number - 1];
    EXPECT_EQ(std::string(p.getName()), "port_node_" + std::to_string(number));
    EXPECT_EQ(p.label.get(), "Port Node");
    // Compares addresses, so the port must refer to the very channel object of the bank and not to
    // one that merely looks alike. The same holds for the jack and the button.
    EXPECT_EQ(p.output_channel, &(*banks[w.bank[4] - '0'])[w.line]) << number;
    EXPECT_EQ(p.jack_channel, &product->control_1.channels[w.jack - 1]) << number;
    EXPECT_EQ(p.button_channel, &product->control_2.channels[w.button - 1]) << number;
    EXPECT_EQ(p.port_name.label.get(), "Port " + std::to_string(number));
    EXPECT_EQ(p.switch_port.label.get(), "Port " + std::to_string(number));
    EXPECT_EQ(p.switch_port.icon.get(), "power");
    EXPECT_EQ(p.switch_port.color.get(), "red");
    EXPECT_EQ(p.port_name.store.get(), "config");
    // The expander channels are inputs; the jack is named.
    EXPECT_TRUE(p.jack_channel->readonly.get());
    EXPECT_TRUE(p.button_channel->readonly.get());
    EXPECT_EQ(p.jack_channel->label.get(), "Jack");
    // The output is enabled from the start, yet the port is not powered: the line is actively held
    // low instead of being left floating.
    EXPECT_TRUE(p.output_channel->output_enable.value.get());
    EXPECT_FALSE(powered(number)) << number;
  }
  // The expansion pins and their options.
  DigitalExpansion& expansion = product->digital_expansion;
  EXPECT_EQ(&expansion.d1.channel(), &product->gpio_2[2]);
  EXPECT_EQ(&expansion.d2.channel(), &product->gpio_2[5]);
  EXPECT_EQ(&expansion.d3.channel(), &product->gpio_2[3]);
  EXPECT_EQ(&expansion.d4.channel(), &product->gpio_2[4]);
  const auto option = [](HardDigitalIO& pin, const char* name) {
    return static_cast<const Node*>(pin.mode.findChild(name));
  };
  EXPECT_EQ(option(expansion.d1, "timer")->label.get(), "Timer 4 I/O");
  EXPECT_FALSE(option(expansion.d1, "uart_rx")->hidden.get());
  EXPECT_EQ(option(expansion.d3, "encoder")->label.get(), "Encoder 0 Index Input");
  EXPECT_TRUE(option(expansion.d3, "uart_tx")->hidden.get());
  for (HardDigitalIO* pin : {&expansion.d1, &expansion.d2, &expansion.d3, &expansion.d4}) {
    EXPECT_TRUE(option(*pin, "pru_input")->hidden.get());
    EXPECT_TRUE(option(*pin, "pru_output")->hidden.get());
    EXPECT_TRUE(pin->process_signal.hidden.get());
  }
}

TEST_F(Gt46Board, TheStartPassWritesThePadsAndRaisesTheEnableLine) {
  build();
  product->init0();
  // Drops what the constructor and init0() wrote, so that the log shows the writes of init1() and
  // nothing earlier.
  simulated->memory().clearWriteLog();
  product->init1();
  // Two pads get 0x73 and then fourteen get 0x2F. The low three bits are the mux mode, so these
  // are modes 3 and 7. The order of the list is part of the check.
  std::vector<Write> expected = {{0x44E1097C, 4, 0x73}, {0x44E10978, 4, 0x73}};
  for (std::uint32_t pad : {0x44E10818, 0x44E10834, 0x44E10820, 0x44E10838, 0x44E10828, 0x44E10824, 0x44E1083C,
                            0x44E1082C, 0x44E1088C, 0x44E10830, 0x44E10840, 0x44E10844, 0x44E10998, 0x44E1099C})
    expected.push_back({pad, 4, 0x2F});
  std::vector<Write> pads;
  for (const Write& w : simulated->memory().writeLog())
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  const auto first = std::find(pads.begin(), pads.end(), expected.front());
  // Both assertions protect the range built below: the first write must be found, and at least
  // sixteen writes must follow from there. The sixteen must then match as one unbroken run.
  ASSERT_NE(first, pads.end());
  ASSERT_GE(static_cast<std::size_t>(pads.end() - first), expected.size());
  EXPECT_EQ(std::vector<Write>(first, first + expected.size()), expected);
  EXPECT_TRUE(product->enable_line.output_enable.value.get());
  EXPECT_TRUE(product->enable_line.command.value.get());
  // The line applies them when it starts.
  product->init2();
  product->init3();
  EXPECT_TRUE(bank("gpio1").outputEnabled(6));
  EXPECT_TRUE(bank("gpio1").level(6));
}

TEST_F(Gt46Board, TheWebSwitchAndTheButtonToggleThePort) {
  make();
  GT46::GT46PortNode& p = port(3);
  // Setting true is a press and not a wanted state: the first turns the port on and the second,
  // with the same value, turns it off again.
  p.switch_port.value.set(true);
  EXPECT_TRUE(powered(3));
  EXPECT_EQ(p.switch_port.color.get(), "green");
  // The flag is raised by switching on and asks the next evaluation to start the 30 s. Switching
  // off clears it, so no stale request is left behind.
  EXPECT_TRUE(p.timer_restart);
  p.switch_port.value.set(true);
  EXPECT_FALSE(powered(3));
  EXPECT_EQ(p.switch_port.color.get(), "red");
  EXPECT_FALSE(p.timer_restart);

  // Through the button expander: a press toggles, a release changes nothing.
  press(3, true);
  EXPECT_TRUE(p.button_channel->value.get());
  EXPECT_TRUE(powered(3));
  press(3, false);
  EXPECT_TRUE(powered(3));
  press(3, true);
  EXPECT_FALSE(powered(3));
  press(3, false);
  EXPECT_FALSE(powered(3));
  // The other ports stay as they were.
  for (std::size_t number = 1; number <= 12; ++number)
    if (number != 3) EXPECT_FALSE(powered(number)) << number;
}

TEST_F(Gt46Board, APortWithoutLoadSwitchesOffOnlyAfterThirtySeconds) {
  make();
  GT46::GT46PortNode& p = port(5);
  p.switch_port.value.set(true);
  evaluate();  // the timer starts here
  // The limit is strict. At exactly 30.0 s after the first evaluation the port is still on; at
  // 30.001 s it goes off.
  advance(30.0);
  evaluate();
  EXPECT_TRUE(powered(5)) << "exactly 30.0 s is not more than 30 s";
  advance(0.001);
  evaluate();
  EXPECT_FALSE(powered(5));
  EXPECT_EQ(p.switch_port.color.get(), "red");

  // Switched on again, it gets another 30 s.
  advance(100.0);
  // The 100 s that passed while the port was off must not count. The next evaluation starts a
  // fresh period: on at 29 s, off at 30.5 s.
  p.switch_port.value.set(true);
  evaluate();
  advance(29.0);
  evaluate();
  EXPECT_TRUE(powered(5));
  advance(1.5);
  evaluate();
  EXPECT_FALSE(powered(5));
}

TEST_F(Gt46Board, APortWithALoadStaysOnUntilTheJackReadsFalse) {
  make();
  plug(7, true);
  GT46::GT46PortNode& p = port(7);
  p.switch_port.value.set(true);
  evaluate();
  // Four times the limit, to show that time alone does not switch off a port whose jack reads
  // true.
  advance(120.0);
  evaluate();
  EXPECT_TRUE(powered(7));
  // The 30 s are long over, so the first evaluation after unplugging switches the port off with no
  // new waiting time.
  plug(7, false);
  evaluate();
  EXPECT_FALSE(powered(7));

  // Unplugged within the first 30 s: it still waits them out.
  plug(7, true);
  p.switch_port.value.set(true);
  evaluate();
  // Unplugging at 10 s does not restart the period either: it still runs from the evaluation after
  // switching on, so the port goes off at 30.5 s.
  advance(10.0);
  plug(7, false);
  evaluate();
  EXPECT_TRUE(powered(7));
  advance(20.5);
  evaluate();
  EXPECT_FALSE(powered(7));
}

TEST_F(Gt46Board, TheNameOfAPortLabelsItsSwitch) {
  make();
  GT46::GT46PortNode& p = port(12);
  p.port_name.value.set("Pump");
  EXPECT_EQ(p.switch_port.label.get(), "Pump");
  // An empty name does not leave the switch blank; its label falls back to "Port " and the number.
  p.port_name.value.set("");
  EXPECT_EQ(p.switch_port.label.get(), "Port 12");
}

TEST_F(Gt46Board, OnlyPortTwelveShowsTheOvercurrentSenseLine) {
  // The sense line is active low: a high level means no overcurrent. It is raised before the start
  // so that the product does not begin with the indicator on.
  bank("gpio3").setInput(17, true);
  make();
  product->gpio_3.readChannels();
  GT46::GT46PortNode& twelve = port(12);
  EXPECT_FALSE(twelve.overcurrent.hidden.get());
  EXPECT_TRUE(twelve.overcurrent.readonly.get());
  EXPECT_FALSE(twelve.overcurrent.value.get());
  // The new level reaches the indicator only when the bank's channels are read. It is a display
  // alone: no port changes its state, and ports 1 to 11 keep theirs hidden and false.
  bank("gpio3").setInput(17, false);
  product->gpio_3.readChannels();
  EXPECT_TRUE(twelve.overcurrent.value.get());
  // No port is switched by it.
  for (std::size_t number = 1; number <= 12; ++number) EXPECT_FALSE(powered(number)) << number;
  for (std::size_t number = 1; number <= 11; ++number) {
    EXPECT_TRUE(port(number).overcurrent.hidden.get()) << number;
    EXPECT_FALSE(port(number).overcurrent.value.get()) << number;
  }
  bank("gpio3").setInput(17, true);
  product->gpio_3.readChannels();
  EXPECT_FALSE(twelve.overcurrent.value.get());
}

TEST_F(Gt46Board, ThePadsFollowThePinFunctions) {
  make();
  // Reads the pad register in simulated memory and keeps the low three bits, the mux mode. This
  // shows that a changed mux_mode was also written to the pad and not just stored in the node.
  const auto mode = [this](std::uint32_t address) { return simulated->memory().read32(address) & 7u; };
  DigitalExpansion& expansion = product->digital_expansion;
  // A function selects one of the pin's pads and leaves the others in mode 7: here the gpio pad
  // takes mode 6, while for uart_tx and timer below it is the aux1 pad that changes.
  expansion.d3.mode.value.set("pwm");
  EXPECT_EQ(product->d3_gpio.mux_mode.value.get(), 6);
  EXPECT_EQ(product->d3_aux1.mux_mode.value.get(), 7);
  EXPECT_EQ(product->d3_aux2.mux_mode.value.get(), 7);
  EXPECT_EQ(mode(0x44E10848), 6u);
  // Going back to a plain input must also release the pad that the previous function had taken, so
  // all three pads end in mode 7.
  expansion.d3.mode.value.set("input");
  for (PinConfig* pad : {&product->d3_gpio, &product->d3_aux1, &product->d3_aux2})
    EXPECT_EQ(pad->mux_mode.value.get(), 7) << pad->getName();
  expansion.d4.mode.value.set("uart_tx");
  EXPECT_EQ(product->d4_aux1.mux_mode.value.get(), 4);
  EXPECT_EQ(product->d4_gpio.mux_mode.value.get(), 7);
  EXPECT_EQ(mode(0x44E1095C), 4u);
  expansion.d1.mode.value.set("timer");
  EXPECT_EQ(product->d1_aux1.mux_mode.value.get(), 2);
  EXPECT_EQ(product->d1_gpio.mux_mode.value.get(), 7);
}

TEST_F(Gt46Board, ThePagesShowThePortsInTheirRows) {
  make();
  port(12).port_name.value.set("Twelve");
  HTML links("div");
  product->renderLinksHTML(links);
  // Without this assertion, child(0) below could refer to a child that does not exist.
  ASSERT_GE(links.childCount(), 1u);
  const HTML& control = links.child(0);
  EXPECT_EQ(test::attr(control, "path"), "/gt46/Control");
  EXPECT_EQ(test::attr(control, "icon"), "power");
  EXPECT_EQ(test::attr(control, "label"), "Control");
  // Three rows of four, port 12 first.
  std::vector<std::string> order;
  for (const HTML* button : test::all(control, "x-button")) order.push_back(test::attr(*button, "path"));
  std::vector<std::string> expected;
  for (int number : {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})
    expected.push_back("/gt46/port_node_" + std::to_string(number) + "/switch_port");
  EXPECT_EQ(order, expected);
  // Two rules separate three rows, so none follows the last row.
  EXPECT_EQ(test::all(control, "hr").size(), 2u);
  const std::string written = test::written(control);
  EXPECT_NE(written.find("Twelve"), std::string::npos);
  EXPECT_NE(written.find("/gt46/port_node_12/overcurrent"), std::string::npos);
  // The slash after the number matters: "port_node_1/" does not match inside "port_node_12/",
  // whose indicator is on the page.
  EXPECT_EQ(written.find("/gt46/port_node_1/overcurrent"), std::string::npos);

  HTML content("div");
  product->renderContentHTML(content);
  const std::string page = test::written(content);
  EXPECT_NE(page.find("/gt46/config"), std::string::npos);
  const auto names = page.find("Port Name");
  const auto digital = page.find("Digital Inputs and Outputs");
  ASSERT_NE(names, std::string::npos);
  ASSERT_NE(digital, std::string::npos);
  EXPECT_LT(page.find("/gt46/port_node_12/port_name"), page.find("/gt46/port_node_1/port_name"));
  EXPECT_LT(page.find("/gt46/port_node_11/port_name"), digital);
  EXPECT_NE(page.find("/gt46/digital_expansion/d1"), std::string::npos);
  EXPECT_NE(page.find("/gt46/timer_4"), std::string::npos);
}

// A clock that moves 31 s on at every reading: every second evaluation
// finds a switched-on port past its 30 s.
std::atomic<std::int64_t> gt46_racing_ns{0};
// fetch_add returns the value before the addition, so the readings are 0 s, 31 s, 62 s and so on.
// It is atomic because both threads may read the clock.
std::int64_t gt46_racing_clock() { return gt46_racing_ns.fetch_add(31'000'000'000); }

TEST_F(Gt46Board, APressRacingTheSwitchOffIsNeitherLostNorAppliedTwice) {
  make();
  // Keeps the previous clock so that it can be put back at the end, after the pressing thread has
  // been joined and can no longer read it.
  const TimerIO::Clock saved = TimerIO::clock.exchange(&gt46_racing_clock);
  GT46::GT46PortNode& p = port(2);
  std::atomic<std::thread::id> presser{};
  std::atomic<int> presser_changes{0};
  // Counts only command changes made on the pressing thread. Switch-offs by the evaluating thread
  // change the same command and would otherwise distort the total.
  p.output_channel->command.value.get(EVENT_VALUE_CHANGED).connect([&] {
    if (std::this_thread::get_id() == presser.load()) ++presser_changes;
  });
  constexpr int kPresses = 2000;
  std::atomic<bool> done{false};
  std::thread pressing([&] {
    presser.store(std::this_thread::get_id());
    for (int i = 0; i < kPresses; ++i) p.switch_port.value.set(true);
    done.store(true);
  });
  int evaluations = 0;
  // Evaluates for as long as the presses run, so that the two overlap. The upper bound ends the
  // loop even if the other thread is slow; join() then waits for the remaining presses.
  while (!done.load() && evaluations < 10'000'000) {
    product->evaluateSwitchOff();
    ++evaluations;
  }
  pressing.join();
  TimerIO::clock.store(saved);
  // Each press turned the port over exactly once.
  EXPECT_EQ(presser_changes.load(), kPresses);
}

}  // namespace
