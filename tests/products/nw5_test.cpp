// The NW5 product's board around its ADC on the simulated AM335x: the
// children and their pads, the start pass in the write log, the UART address
// from its four inputs, the fibre ring block with its loopback line, and the
// pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "formats/HTML.h"
#include "products/NW5.h"
#include "sim/FiberRing.h"
#include "sim/GpioBank.h"
#include "sim/PhysicalMemory.h"
#include "sim/PruSubsystem.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/ProductBoard.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using Nw5Write = sim::PhysicalMemory::Write;

// Builds the NW5 on a simulated board with firmware for both PRUs and gives the tests access to
// three things: the GPIO banks, the shared RAM and the simulated fibre port. Tests that look at a
// single start pass call build() and run the passes themselves; the others call make().
struct Nw5Product : test::ProductBoard<NW5> {
  Nw5Product() : ProductBoard("nw5", {"nw5_pru0", "nw5_pru1"}) {}
  // Construction and the configuration only; a test runs the other passes.
  void build(VTree tree = VTree()) {
    // The tree is moved into the constructor and init0() follows directly, so a test can connect
    // handlers or change the pool before init1() writes pads and init2() allocates the rings.
    construct(std::move(tree));
    product->init0();
  }
  // The passes run in their fixed order. After make() the pads are written, the ring block is
  // filled and the receive routine is registered.
  void make(VTree tree = VTree()) {
    build(std::move(tree));
    product->init1();
    product->init2();
    product->init3();
  }
  sim::GpioBank& bank(const char* name) { return *simulated->memory().model<sim::GpioBank>(name); }
  std::uint8_t* shared() { return product->pruss.shared_ram.load(); }
  // Reads one 32-bit word of the PRU shared RAM as a single atomic load, because the simulated
  // firmware may use the same memory. The offset counts bytes from the start of the shared RAM and
  // must be a multiple of 4.
  std::uint32_t word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared() + offset)).load();
  }
  // The four address inputs (gpio_1 lines 7, 6, 3, 2), read at the next evaluation.
  void addressInputs(bool line7, bool line6, bool line3, bool line2) {
    bank("gpio1").setInput(7, line7);
    bank("gpio1").setInput(6, line6);
    bank("gpio1").setInput(3, line3);
    bank("gpio1").setInput(2, line2);
    // Setting an input changes only the simulated bank. The evaluation makes the product read the
    // banks and work out the address anew.
    product->evaluate();
  }
  sim::FiberRingPort& fiberPort() {
    auto* pruss = static_cast<sim::PruSubsystem*>(simulated->memory().block("pruss")->model());
    auto model = std::dynamic_pointer_cast<sim::FiberRingFirmware>(pruss->firmware(1));
    EXPECT_NE(model, nullptr);
    return *model->port(0);
  }
  // Runs the loop's loopback test while the machine and the receive step run, bounded.
  std::string runLoopback() {
    ::Test& test = product->loop.loopback_test;
    // The local variable has the same name as the namespace, yet test::wait_until still works: a
    // name before "::" is looked up only among namespaces, types and templates.
    const auto finished = [&test] { return test.state.value.get() == "pass" || test.state.value.get() == "fail"; };
    test.start();
    // The run starts on the root's thread; until then the state is the last run's.
    // Neither result can come before the loop below moves the line.
    test::wait_until([&] { return !finished(); });
    // The bound is in real time, while the machine moves in simulated steps. If the 20 s run out,
    // the function returns whatever state the test is in, so a comparison with "pass" or "fail"
    // does not succeed by accident.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && !finished()) {
      simulated->advance(1);
      product->loop.receive();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The state can change before the message is written, so a caller that reads the message next
    // needs this wait. It is skipped after a timeout, when there may be no message to wait for.
    if (finished()) test::wait_until([&test] { return !test.message.value.get().empty(); });
    // The result is set inside the run, which ends afterwards on the root's
    // thread; a start before that end would be dropped as a second press.
    test::wait_until([&test] { return !test.running(); });
    return test.state.value.get();
  }
};

// Only build() is used: names, labels, parents and the line behind each pin are settled by
// construction and configuration, before a start pass changes a pin's mode.
TEST_F(Nw5Product, ChildrenInTheirOrderAndTheirLines) {
  build();
  NW5& p = *product;
  std::vector<std::string> names;
  // The children have different types, so each is cast to the common base to fit in one list.
  for (const Node* child : {static_cast<const Node*>(&p.adc), static_cast<const Node*>(&p.calibration),
                            static_cast<const Node*>(&p.gate_in), static_cast<const Node*>(&p.uart_address),
                            static_cast<const Node*>(&p.loop), static_cast<const Node*>(&p.high_voltage),
                            static_cast<const Node*>(&p.ft), static_cast<const Node*>(&p.fr),
                            static_cast<const Node*>(&p.digital_expansion)})
    names.push_back(child->getName());
  EXPECT_EQ(names, (std::vector<std::string>{"adc", "calibration", "gate_in", "uart_address", "loop", "high_voltage",
                                             "ft", "fr", "digital_expansion"}));
  EXPECT_EQ(p.gate_in.getLabel(), "Gate In");
  // Addresses are compared, not values: a pin must use the very channel object of its bank, since
  // a change made through the pin has to reach that line.
  EXPECT_EQ(&p.gate_in.channel(), &p.gpio_0[26]);
  EXPECT_EQ(&p.ft.channel(), &p.gpio_3[21]);
  EXPECT_EQ(&p.fr.channel(), &p.gpio_1[15]);
  EXPECT_EQ(&p.digital_expansion.d1.channel(), &p.gpio_0[13]);
  EXPECT_EQ(&p.digital_expansion.d2.channel(), &p.gpio_0[12]);
  EXPECT_EQ(&p.digital_expansion.d3.channel(), &p.gpio_1[18]);
  EXPECT_EQ(&p.digital_expansion.d4.channel(), &p.gpio_1[19]);
  // The array and the named members refer to the same pins; index 3 is the fourth one, d4.
  EXPECT_EQ(p.expansion_pins[3], &p.digital_expansion.d4);
  EXPECT_EQ(p.uart_address.getLabel(), "UART Address");
  EXPECT_TRUE(p.uart_address.readonly.get());
  EXPECT_EQ(p.loop.getLabel(), "Fiber Loop");
  EXPECT_EQ(p.loop.loopback_test.getLabel(), "Fiber Loopback");
  EXPECT_EQ(p.calibration.getLabel(), "High Current Calibration");
  EXPECT_EQ(p.adc.data_acquisition.getLabel(), "NW5 Data Acquisition");
  EXPECT_EQ(p.ft.getLabel(), "FT");
  EXPECT_EQ(p.fr.getLabel(), "FR");
  EXPECT_EQ(p.ft_pin_2.getParent(), &p.ft);
  EXPECT_EQ(p.d3_aux2.getParent(), &p.digital_expansion.d3);
  EXPECT_EQ(p.ft_pin_1.mux_mode.value.get(), 7);
}

// The configuration's mode for "ft" gives way to the loop's serial line once
// the NW5 is initialised; the pads follow every later choice.
TEST_F(Nw5Product, FibreAndExpansionPadsFollowTheirPinsMode) {
  // "pwm" is chosen because it gives ft_pin_2 mode 4, as the first case below shows. The 7 found
  // there after the start proves that the pads followed the change to "uart_tx".
  make(VTree().set("ft/mode/value", "pwm"));
  NW5& p = *product;
  EXPECT_EQ(p.ft.mode.value.get(), "uart_tx");
  EXPECT_EQ(p.fr.mode.value.get(), "uart_rx");
  EXPECT_EQ(p.ft_pin_2.mux_mode.value.get(), 7);

  // One row is a pin, the mode to set and the mux mode expected afterwards on some of its pads.
  // Pads left out of a row are not checked.
  struct Case {
    HardDigitalIO* pin;
    const char* mode;
    std::vector<std::pair<PinConfig*, int>> pads;
  };
  DigitalExpansion& x = p.digital_expansion;
  // The same mode gives different numbers on different pads, because each pad has its own list of
  // functions. The "pwm" mode, for instance, is 4 on ft_pin_2, 3 on d1_aux1 and 6 on d4_gpio.
  const Case cases[] = {
      {&p.ft, "pwm", {{&p.ft_pin_1, 7}, {&p.ft_pin_2, 4}, {&p.ft_pin_3, 7}, {&p.ft_pin_4, 7}}},
      {&p.ft, "timer", {{&p.ft_pin_1, 2}, {&p.ft_pin_2, 7}, {&p.ft_pin_4, 7}}},
      {&p.ft, "pru_output", {{&p.ft_pin_1, 7}, {&p.ft_pin_2, 7}, {&p.ft_pin_4, 5}}},
      {&p.fr, "pru_input", {{&p.fr_pin_1, 7}, {&p.fr_pin_2, 6}, {&p.fr_pin_3, 7}}},
      {&p.fr, "encoder", {{&p.fr_pin_1, 7}, {&p.fr_pin_2, 7}, {&p.fr_pin_3, 2}}},
      {&p.fr, "uart_rx", {{&p.fr_pin_1, 7}, {&p.fr_pin_2, 7}, {&p.fr_pin_3, 7}}},
      {&x.d1, "pwm", {{&p.d1_aux1, 3}, {&p.d1_gpio, 7}, {&p.d1_aux3, 6}}},
      {&x.d1, "can_rx", {{&p.d1_aux1, 1}, {&p.d1_gpio, 2}}},
      {&x.d1, "capture", {{&p.d1_aux2, 0}, {&p.d1_aux1, 1}}},
      {&x.d1, "encoder", {{&p.d1_aux3, 1}, {&p.d1_aux2, 7}}},
      {&x.d1, "pru_output", {{&p.d1_aux3, 5}}},
      {&x.d2, "pwm", {{&p.d2_aux1, 3}, {&p.d2_gpio, 7}}},
      {&x.d2, "can_tx", {{&p.d2_aux1, 1}, {&p.d2_gpio, 2}}},
      {&x.d2, "timer", {{&p.d2_aux2, 2}, {&p.d2_aux3, 6}}},
      {&x.d3, "pwm", {{&p.d3_gpio, 6}, {&p.d3_aux3, 6}}},
      {&x.d3, "encoder", {{&p.d3_aux1, 4}, {&p.d3_gpio, 7}}},
      {&x.d3, "timer", {{&p.d3_aux2, 4}}},
      {&x.d3, "pru_output", {{&p.d3_aux3, 5}}},
      {&x.d4, "pwm", {{&p.d4_gpio, 6}, {&p.d4_aux3, 6}}},
      {&x.d4, "timer", {{&p.d4_aux1, 2}, {&p.d4_aux3, 6}}},
      {&x.d4, "encoder", {{&p.d4_aux2, 4}, {&p.d4_aux3, 6}, {&p.d4_gpio, 7}}},
  };
  // The rows run one after another on the same product, so each mode starts from the pads the
  // previous row left. This also shows that a pad gives up its old function: ft_pin_2 goes from 4
  // under "pwm" to 7 under "timer".
  for (const Case& c : cases) {
    c.pin->mode.value.set(c.mode);
    for (const auto& [pad, mode] : c.pads)
      EXPECT_EQ(pad->mux_mode.value.get(), mode) << c.pin->getName() << " " << c.mode << " " << pad->getName();
  }
  // The pad register holds the mode the rule gave.
  const auto* d4_aux3 = reinterpret_cast<const std::uint32_t*>(simulated->memory().host(0x44E10838, 4));
  // The mode is the low three bits of the register, hence the mask of 7. The last row put d4 in
  // "encoder", which gives d4_aux3 mode 6.
  EXPECT_EQ(*d4_aux3 & 7u, 6u);
}

TEST_F(Nw5Product, TheStartPassWritesThePadsThenTheLineDirectionsAndLevels) {
  build();
  NW5& p = *product;
  std::vector<std::string> changes;
  // The handlers are connected after build() and before init1(), so the list holds only changes
  // from the start pass. Lines of gpio_3 are not watched.
  for (GPIOModule* module : {&p.gpio_0, &p.gpio_1, &p.gpio_2})
    for (GPIOModule::Channel& line : module->channels) {
      // Directions and levels go into one list, so their order relative to each other is checked
      // too. The event comes only when a value changes; setting a field to what it already holds
      // leaves no entry.
      line.output_enable.value.get(EVENT_VALUE_CHANGED).connect([&changes, &line] {
        changes.push_back(line.getPath() + (line.output_enable.value.get() ? " out" : " in"));
      });
      line.command.value.get(EVENT_VALUE_CHANGED).connect([&changes, &line] {
        changes.push_back(line.getPath() + (line.command.value.get() ? " high" : " low"));
      });
    }
  // Drops the writes of the construction and configuration, so that only those of init1() are
  // compared.
  simulated->memory().clearWriteLog();
  p.init1();

  std::vector<Nw5Write> expected;
  // Adds one 4-byte write per register, all with the same value, in the order given. Registers
  // that share a value are grouped only while they also follow one another in the start pass.
  auto append = [&expected](std::initializer_list<std::uint32_t> registers, std::uint32_t value) {
    for (std::uint32_t physical : registers) expected.push_back({physical, 4, value});
  };
  // The low three bits of each value are the pad's mode: 0x2E gives mode 6, 0x2A mode 2, 0x2F mode
  // 7 and 0x0D mode 5.
  append({0x44E108A0, 0x44E108A4, 0x44E108A8, 0x44E108AC, 0x44E108B0, 0x44E108B4, 0x44E108B8, 0x44E108BC}, 0x2E);
  append({0x44E10890}, 0x2A);
  append({0x44E10884}, 0x2E);
  append({0x44E10810, 0x44E10814, 0x44E1088C}, 0x2F);
  append({0x44E108E0, 0x44E108E8}, 0x0D);
  append({0x44E108EC}, 0x2E);
  append({0x44E108E4}, 0x0D);
  append({0x44E1082C, 0x44E10828, 0x44E10804, 0x44E10800, 0x44E1087C}, 0x2F);
  append({0x44E10990}, 0x4D);
  append({0x44E10998}, 0x0D);
  append({0x44E10994}, 0x36);
  append({0x44E1099C}, 0x15);
  append({0x44E108C0}, 0x2F);
  append({0x44E1081C, 0x44E10818, 0x44E1080C, 0x44E10808}, 0x37);
  append({0x44E10894, 0x44E10820, 0x44E10984, 0x44E109A4, 0x44E1083C, 0x44E108D0, 0x44E10980}, 0x2F);
  std::vector<Nw5Write> pads;
  // Only the pad registers are kept; writes to other parts of the chip may come between them
  // without harm.
  for (const Nw5Write& w : simulated->memory().writeLog())
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  // Pad writes before the first expected one are passed over. From there to the end the log must
  // match exactly, so an extra, missing or moved write fails the test.
  const auto first = std::find(pads.begin(), pads.end(), expected.front());
  ASSERT_NE(first, pads.end());
  EXPECT_EQ(std::vector<Nw5Write>(first, pads.end()), expected);

  // The gate input's line is an input already (its pin made it one): that
  // set changes nothing.
  EXPECT_FALSE(p.gpio_0[26].output_enable.value.get());
  // Nine lines become outputs, then four become inputs, and only then are three levels raised.
  // Outputs that have no level entry kept the command they already had.
  EXPECT_EQ(changes, (std::vector<std::string>{
                         "/nw5/gpio_1/4 out", "/nw5/gpio_1/5 out", "/nw5/gpio_2/1 out", "/nw5/gpio_1/1 out",
                         "/nw5/gpio_1/0 out", "/nw5/gpio_1/29 out", "/nw5/gpio_1/31 out", "/nw5/gpio_2/2 out",
                         "/nw5/gpio_1/17 out", "/nw5/gpio_1/7 in", "/nw5/gpio_1/6 in",
                         "/nw5/gpio_1/3 in", "/nw5/gpio_1/2 in", "/nw5/gpio_1/5 high", "/nw5/gpio_1/4 high",
                         "/nw5/gpio_2/1 high"}));

  // Once mapped, the banks drive what the fields say.
  p.init2();
  p.init3();
  // The fields alone would not show this: the simulated banks are asked which lines they really
  // drive.
  for (unsigned line : {4u, 5u, 1u, 0u, 29u, 31u, 17u}) EXPECT_TRUE(bank("gpio1").outputEnabled(line)) << line;
  for (unsigned line : {7u, 6u, 3u, 2u}) EXPECT_FALSE(bank("gpio1").outputEnabled(line)) << line;
  EXPECT_FALSE(bank("gpio0").outputEnabled(26));
  EXPECT_TRUE(bank("gpio2").outputEnabled(1));
  EXPECT_TRUE(bank("gpio2").outputEnabled(2));
  EXPECT_EQ(bank("gpio1").dataOut() & 0x30u, 0x30u);
  EXPECT_EQ(bank("gpio2").dataOut() & 0x2u, 0x2u);
}

TEST_F(Nw5Product, TheUartAddressFollowsItsFourActiveLowInputs) {
  make();
  const struct {
    bool line7, line6, line3, line2;
    int address;
  } cases[] = {{true, true, true, true, 0},   {false, false, false, false, 15}, {false, true, true, true, 8},
               {true, false, true, true, 4},  {true, true, false, true, 2},     {true, true, true, false, 1},
               {false, true, false, true, 10}};
  for (const auto& c : cases) {
    addressInputs(c.line7, c.line6, c.line3, c.line2);
    EXPECT_EQ(product->uart_address.value.get(), c.address) << c.address;
  }
  // A changed input counts from the bank's next read on.
  bank("gpio1").setInput(2, false);
  EXPECT_EQ(product->uart_address.value.get(), 10);
  product->evaluate();
  EXPECT_EQ(product->uart_address.value.get(), 11);
}

TEST_F(Nw5Product, TheStartHookRegistersTheReceiveRoutine) {
  make();
  ASSERT_EQ(root.routines.size(), root.routine_priorities.size());
  bool found = false;
  // The routine is recognised by its period and priority together, not by its position, so other
  // parts of the product may register routines before or after it.
  for (std::size_t i = 0; i < root.routines.size(); ++i)
    found |= root.routine_periods[i] == NW5::kReceivePeriodMs && root.routine_priorities[i] == 80;
  EXPECT_TRUE(found);
}

TEST_F(Nw5Product, TheRingBlockAndItsLoopbackLine) {
  make();
  // Compared byte by byte to fix the order in memory: the lowest byte comes first, so these four
  // bytes are the word 0x0000FFFF, or 65535.
  const std::uint8_t length[] = {0xFF, 0xFF, 0x00, 0x00};
  EXPECT_TRUE(std::equal(length, length + 4, shared() + 0xE4));
  // Only the low 16 bits have to start at 0; the upper half of these words is left unchecked.
  for (std::uint32_t at : {0xF0u, 0xF4u, 0x100u, 0x104u}) EXPECT_EQ(word(at) & 0xFFFF, 0u) << at;
  // These four words are filled only when the rings were allocated. The test of the refused
  // allocation expects 0 in the same places.
  for (std::uint32_t at : {0xE8u, 0xECu, 0xF8u, 0xFCu}) EXPECT_NE(word(at), 0u) << at;
  EXPECT_EQ(product->loop.pru_index.value.get(), 0);
  EXPECT_TRUE(product->loop.attached());

  // The PRU1 stand-in loops the line back: the loop's own test passes, and
  // fails with the fibre broken.
  EXPECT_EQ(runLoopback(), "pass");
  fiberPort().setBroken(true);
  EXPECT_EQ(runLoopback(), "fail");
  EXPECT_EQ(product->loop.loopback_test.message.value.get(), "Message timed out");
  fiberPort().setBroken(false);
  // A pass after the repair shows that a timed-out run leaves nothing behind that spoils the next
  // one.
  EXPECT_EQ(runLoopback(), "pass");
}

// The pool has room for two ring buffers: the NW5 starts without rings.
TEST_F(Nw5Product, ARefusedAllocationLeavesTheLoopWithoutRings) {
  build();
  product->init1();
  // The limit is set relative to what is already in use, so it holds however much the earlier
  // passes took. It allows 131072 more bytes, and it must be in place before init2(), which
  // allocates the rings.
  simulated->memory().setPoolCapacity(simulated->memory().poolInUse() + 2 * 65536);
  std::vector<std::string> errors;
  {
    // Messages are captured only within this block, so the output of init3() does not mix with the
    // lines counted here.
    test::CapturedOutput output;
    product->init2();
    for (const std::string& line : output.messages())
      if (line.rfind("Error: ", 0) == 0 && line.find("fiber") != std::string::npos) errors.push_back(line);
  }
  // The limit is lifted before init3(), so that the refusal stays confined to the rings.
  simulated->memory().setPoolCapacity(sim::PhysicalMemory::kDefaultPoolCapacity);
  product->init3();
  // One failed loop gives one message, not one for each ring that could not be had.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("/nw5 fiber loop 0 \"loop\""), std::string::npos) << errors[0];
  EXPECT_EQ(word(0xE4), 0u);
  // All four words are 0, although two buffers would have fitted: the block is either complete or
  // empty, never half filled.
  for (std::uint32_t at : {0xE8u, 0xECu, 0xF8u, 0xFCu}) EXPECT_EQ(word(at), 0u) << at;
  EXPECT_FALSE(product->loop.attached());
}

TEST_F(Nw5Product, Renderings) {
  make();
  NW5& p = *product;
  HTML value;
  p.renderValueHTML(value);
  std::vector<std::string> paths;
  test::collect_paths(value, paths);
  // Paths are gathered from the elements, so each control must be present with its own path and
  // not merely be mentioned in the text.
  for (const IOBase* io : {static_cast<const IOBase*>(&p.adc.range), static_cast<const IOBase*>(&p.adc.adc_unit),
                           static_cast<const IOBase*>(&p.adc.channels1)})
    EXPECT_NE(std::find(paths.begin(), paths.end(), io->getPath()), paths.end()) << io->getPath();
  EXPECT_NE(test::written(value).find("bp5-inline"), std::string::npos);

  HTML configuration;
  p.renderConfigurationHTML(configuration);
  const std::string page = test::written(configuration);
  // This is a plain text search, so a path is also found where it is only the beginning of a
  // longer one.
  for (const std::string& needle : {p.adc.channels1.zero_offset.getPath(), p.adc.channels1.integrator.getPath(),
                                    p.adc.data_acquisition.getPath(), p.high_voltage.getPath(), p.fr.getPath(),
                                    p.ft.getPath(), p.digital_expansion.d1.getPath(),
                                    std::string("Digital Inputs and Outputs"), std::string("segmented-control"),
                                    std::string("gaps width-half-fill")})
    EXPECT_NE(page.find(needle), std::string::npos) << needle;
  // The closing quote ends the match at the whole path; without it a child's longer path could be
  // found first. FR has to come before FT on the page.
  EXPECT_LT(page.find(p.fr.getPath() + "\""), page.find(p.ft.getPath() + "\""));
  EXPECT_LT(page.find("Digital Inputs and Outputs"), page.find(p.digital_expansion.d1.getPath()));

  HTML links;
  p.renderLinksHTML(links);
  // Asserted, not expected, because the next line takes the first child and needs it to exist.
  ASSERT_GE(links.childCount(), 1u);
  const HTML& plot = links.child(0);
  EXPECT_EQ(test::attr(plot, "path"), "/nw5/plot");
  EXPECT_EQ(test::attr(plot, "label"), "Time Series Plot");
  EXPECT_EQ(test::attr(plot, "icon"), "timeline-line-chart");
  const HTML& figure = plot.child(0);
  EXPECT_EQ(figure.tag(), "figure");
  EXPECT_EQ(test::attr(figure, "right-axis-domain-mode"), "fit");
  EXPECT_EQ(test::attr(figure, "right-axis-label-text"), "Input Current");
  EXPECT_EQ(test::attr(figure, "tooltip-data-path"), p.adc.figure_tooltip.getPath());
  std::vector<std::string> sources;
  test::collect_paths(figure, sources);
  // The whole list is compared, so a second data source in the plot fails the test as well as a
  // missing one.
  EXPECT_EQ(sources, std::vector<std::string>{p.adc.channels1.getPath()});
}

}  // namespace
