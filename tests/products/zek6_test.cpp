// The ZEK6 product beside its acquisition board: its children and their
// defaults, the Gaussian-fit cycle and its divider, the fits' unit labels,
// the pads and GPIO lines of its start pass and the pad rules of its pins.
#include "products/ZEK6.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "../../bench/counting_allocator.h"
#include "Zek6Board.h"
#include "sim/GpioBank.h"
#include "support/CapturedOutput.h"
#include "support/WaitUntil.h"

namespace {

using test::Zek6Board;
using Write = sim::PhysicalMemory::Write;

// Returns null for a child that is no IOBase. The callers use the result directly, so the name has
// to be that of an existing option.
const IOBase* zek6_option(const SelectIO& select, const char* name) {
  return dynamic_cast<const IOBase*>(select.findChild(name));
}

// Starts collecting at once: the window's start trigger waits for a channel
// above its threshold otherwise.
void collect_now(TableWindowAcquisition& window) {
  // The trigger has to be off before collect() is called. Tests that use this helper cancel the
  // window before they end.
  window.start_trigger.enabled.value.set(false);
  window.collect();
}

// The names of the product's direct children, in creation order.
std::vector<std::string> child_names(const Vertex& node) {
  std::vector<std::string> names;
  node.forEachChild([&](const Vertex* child) { names.push_back(child->getName()); });
  return names;
}

TEST_F(Zek6Board, ChildrenInTheirOrderWithTheirDefaults) {
  make();
  const std::vector<std::string> expected = {"adc",
                                             "zek6_calibration",
                                             "high_voltage",
                                             "gaussian_fit_ab",
                                             "gaussian_fit_x",
                                             "gaussian_fit_y",
                                             "adc_routine_period",
                                             "gaussian_data_rate_maximum",
                                             "keithley",
                                             "ft1",
                                             "fr1",
                                             "ft2",
                                             "fr2",
                                             "ft3",
                                             "fr3",
                                             "digital_expansion",
                                             "relay_a",
                                             "relay_b",
                                             "gaussian_enabled",
                                             "table_window",
                                             "table_line_chart_window",
                                             "configuration_window",
                                             "analog_input_plot_window",
                                             "acquisition_workspace"};
  const std::vector<std::string> names = child_names(*product);
  // Children created before adc are skipped, so the list above starts with the first one that is
  // of interest here.
  const auto first = std::find(names.begin(), names.end(), "adc");
  ASSERT_NE(first, names.end());
  // min keeps the range inside the vector. With 30 children and adc at index 10 only 20 are
  // copied, and the comparison with the 24 expected names fails without reading past the end.
  // Children after the expected ones are ignored.
  EXPECT_EQ(std::vector<std::string>(first, first + std::min<std::ptrdiff_t>(names.end() - first, expected.size())),
            expected);

  EXPECT_EQ(product->getLabel(), "ZEK6");
  EXPECT_EQ(product->detail.get(), "ZEK6 Demonstration");
  EXPECT_EQ(product->zek6_calibration.getLabel(), "ZEK6 Calibration");
  EXPECT_EQ(product->zek6_calibration.icon.get(), "clean");
  EXPECT_EQ(product->high_voltage.getLabel(), "High Voltage");
  EXPECT_EQ(product->keithley.getLabel(), "Keithley 2450");
  EXPECT_EQ(product->keithley.getPath(), "/zek6/keithley");

  // The AB fit covers both halves, 256 channels, and the X and Y fits 128 each.
  struct Fit {
    GaussianFit* fit;
    const char* label;
    unsigned channels;
  } fits[] = {{&product->gaussian_fit_ab, "Gaussian Fit AB", 256},
              {&product->gaussian_fit_x, "Gaussian Fit X", 128},
              {&product->gaussian_fit_y, "Gaussian Fit Y", 128}};
  for (const Fit& f : fits) {
    EXPECT_EQ(f.fit->getLabel(), f.label);
    EXPECT_EQ(f.fit->channelCount(), f.channels) << f.label;
  }
  EXPECT_EQ(product->gaussian_data_rate_maximum.getLabel(), "Gaussian Fit Maximum Rate");
  EXPECT_DOUBLE_EQ(product->gaussian_data_rate_maximum.value.get(), 2000.0);
  EXPECT_EQ(product->gaussian_data_rate_maximum.units.get(), "Hz");
  EXPECT_EQ(product->gaussian_data_rate_maximum.store.get(), "config");
  EXPECT_EQ(product->adc_routine_period.getLabel(), "ADC Routine");
  EXPECT_EQ(product->adc_routine_period.value.get(), 2u);
  EXPECT_EQ(product->adc_routine_period.units.get(), "ms");
  EXPECT_EQ(product->gaussian_enabled.getLabel(), "Gaussian Fit Enabled");
  EXPECT_TRUE(product->gaussian_enabled.isTrue());
  EXPECT_EQ(product->gaussian_enabled.store.get(), "config");

  // Fibre pins on their lines, with their pads below them.
  struct Pin {
    // One row for each fibre pin. The pads are compared by their absolute register address, for
    // example 0x44E1095C for ft1, and a pin can have one or two of them.
    HardDigitalIO* pin;
    const char* label;
    const char* detail;
    GPIOModule::Channel* line;
    std::vector<std::pair<PinConfig*, std::uint64_t>> pads;
  } pins[] = {
      {&product->ft1, "FT1", "Fiber optic transmitter 1.", &product->gpio_0[5], {{&product->ft1_pin, 0x44E1095C}}},
      {&product->fr1, "FR1", "Fiber optic receiver 1.", &product->gpio_0[4], {{&product->fr1_pin, 0x44E10958}}},
      {&product->ft2, "FT2", "Fiber optic transmitter 2.", &product->gpio_0[3],
       {{&product->ft2_pin_1, 0x44E10954}, {&product->ft2_pin_2, 0x44E10990}}},
      {&product->fr2, "FR2", "Fiber optic receiver 2.", &product->gpio_0[2],
       {{&product->fr2_pin_1, 0x44E10950}, {&product->fr2_pin_2, 0x44E10838}}},
      {&product->ft3, "FT3", "Fiber optic transmitter 3.", &product->gpio_0[31],
       {{&product->ft3_pin_1, 0x44E10874}, {&product->ft3_pin_2, 0x44E10994}}},
      {&product->fr3, "FR3", "Fiber optic receiver 3.", &product->gpio_0[30],
       {{&product->fr3_pin_1, 0x44E10870}, {&product->fr3_pin_2, 0x44E1083C}}}};
  for (const Pin& p : pins) {
    EXPECT_EQ(p.pin->getLabel(), p.label);
    EXPECT_EQ(p.pin->detail.get(), p.detail);
    EXPECT_EQ(p.pin->symbol.get(), p.pin->getName());
    // Compares addresses, not settings: the pin has to work on that very channel object of the
    // bank, so that both see the same state.
    EXPECT_EQ(&p.pin->channel(), p.line) << p.label;
    for (const auto& [pad, address] : p.pads) {
      // The pads are members of the product but hang below their pin in the tree, so their paths
      // and configuration run through the pin.
      EXPECT_EQ(pad->getParent(), p.pin) << pad->getName();
      EXPECT_EQ(pad->register_offset.value.get(), address) << pad->getName();
    }
  }
  // ft1 and fr1 show no PRU mode. The four other fibre pins have a PRU index instead, checked
  // below: 0 and 1 for the transmitters, 14 and 15 for the receivers.
  EXPECT_FALSE(zek6_option(product->ft1.mode, "uart_tx")->hidden.get());
  EXPECT_TRUE(zek6_option(product->ft1.mode, "pru_output")->hidden.get());
  EXPECT_TRUE(zek6_option(product->fr1.mode, "pru_input")->hidden.get());
  EXPECT_EQ(zek6_option(product->ft2.mode, "pwm")->getLabel(), "PWM 0 A Output");
  EXPECT_EQ(zek6_option(product->ft3.mode, "pwm")->getLabel(), "PWM 0 B Output");
  EXPECT_EQ(product->ft2.pru_gpio_index.value.get(), 0);
  EXPECT_EQ(product->fr2.pru_gpio_index.value.get(), 14);
  EXPECT_EQ(product->ft3.pru_gpio_index.value.get(), 1);
  EXPECT_EQ(product->fr3.pru_gpio_index.value.get(), 15);
  // The table above found ft3 on gpio_0[31] and fr3 on gpio_0[30], so ft3_line and fr3_line have
  // to be other names for those same two channels and not copies.
  EXPECT_EQ(&product->ft3.channel(), &product->ft3_line);
  EXPECT_EQ(&product->fr3.channel(), &product->fr3_line);

  DigitalExpansion& port = product->digital_expansion;
  const HardDigitalIO* expansion[] = {&port.d1, &port.d2, &port.d3, &port.d4};
  // The lines of d1 to d4 in bank 0, in that order.
  const unsigned expansion_lines[] = {8, 9, 22, 23};
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(expansion[n]->pru_gpio_index.value.get(), 0);
    EXPECT_EQ(&expansion[n]->channel(), &product->gpio_0[expansion_lines[n]]);
  }
  // The sensor is reached through the port in C++, but its node lives below the I2C bus. The next
  // check is the reverse case: a pad that is a member of the product and a child of d3.
  EXPECT_EQ(port.environmental_sensor.getPath(), "/zek6/i2c2/environmental_sensor");
  EXPECT_EQ(product->d3_aux3.getParent(), &port.d3);
  EXPECT_EQ(product->d4_gpio.register_offset.value.get(), 0x44E10824u);

  struct RelayCase {
    Relay* relay;
    const char* label;
    const char* detail;
  } relays[] = {{&product->relay_a, "Relay A", "Dual redundant solid state relay A."},
                {&product->relay_b, "Relay B", "Dual redundant solid state relay B."}};
  for (const RelayCase& r : relays) {
    EXPECT_EQ(r.relay->getLabel(), r.label);
    EXPECT_EQ(r.relay->detail.get(), r.detail);
    EXPECT_TRUE(r.relay->permit.inverted_output.value.get());
    EXPECT_EQ(r.relay->automatically_close.permissions.get(), "protected");
    EXPECT_EQ(r.relay->automatically_close.store.get(), "config");
  }
  EXPECT_TRUE(product->relay_a.close());
  EXPECT_FALSE(product->gpio_1[7].command.value.get()) << "closed: the inverted output drives the line low";
  EXPECT_TRUE(product->gpio_1[6].command.value.get());

  struct Window {
    WorkWindow* window;
    const char* label;
    const char* icon;
  } windows[] = {{&product->table_window, "Table", "th"},
                 {&product->table_line_chart_window, "Table Line Chart", "series-filtered"},
                 {&product->configuration_window, "Device Configuration", "cog"},
                 {&product->analog_input_plot_window, "Analog Input Plot", "timeline-line-chart"}};
  for (const Window& w : windows) {
    EXPECT_EQ(w.window->getLabel(), w.label);
    EXPECT_EQ(w.window->icon.get(), w.icon);
  }
  // The window has to refer to this product itself; the addresses are compared.
  EXPECT_EQ(&product->table_window.node(), product.get());
  EXPECT_EQ(product->acquisition_workspace.getLabel(), "Acquisition Workspace");
  EXPECT_EQ(product->acquisition_workspace.icon.get(), "code-block");
  EXPECT_EQ(product->acquisition_workspace.url.value.get(), "/root/config/workspaces/zek6_acquisition_workspace.json");
  EXPECT_TRUE(product->acquisition_workspace.enabled.value.get());
}

TEST_F(Zek6Board, AConfigurationElementNamingAChildSetsOnlyThatChild) {
  // Both settings go to places deep in the tree, a relay's text and the hidden flag of one option.
  // The checks below look at the neighbours as well: the same relay's label, the other relay, the
  // other option of ft1 and the same option of ft2.
  make(VTree().set("relay_a/detail", "Beam stop relay.").set("ft1/mode/uart_tx/hidden", "true"));
  EXPECT_EQ(product->relay_a.detail.get(), "Beam stop relay.");
  EXPECT_EQ(product->relay_a.getLabel(), "Relay A");
  // A default that the product sets itself, which has to survive a configuration element for the
  // same relay.
  EXPECT_TRUE(product->relay_a.permit.inverted_output.value.get());
  EXPECT_EQ(product->relay_b.detail.get(), "Dual redundant solid state relay B.");
  EXPECT_TRUE(zek6_option(product->ft1.mode, "uart_tx")->hidden.get());
  EXPECT_TRUE(zek6_option(product->ft1.mode, "pru_output")->hidden.get());
  EXPECT_FALSE(zek6_option(product->ft2.mode, "uart_tx")->hidden.get());
}

TEST_F(Zek6Board, ANewRoutinePeriodAsksForARebootAndChangesNoRoutine) {
  make();
  // Copied before the change, so the comparison at the end shows that no routine was added,
  // removed or given another period.
  const std::vector<std::uint16_t> periods = root.routine_periods;
  test::CapturedOutput output;
  product->adc_routine_period.value.set(5);
  EXPECT_EQ(output.messages(), std::vector<std::string>{"Please reboot to have effect"});
  // The captured text also names a source position, which messages() leaves out; hence the search
  // in the whole text.
  EXPECT_NE(output.text().find("zek6.hpp:108"), std::string::npos) << output.text();
  EXPECT_EQ(root.routine_periods, periods);
}

TEST_F(Zek6Board, TheFitDividerKeepsTheFitsWithinTheirMaximumRate) {
  make();
  // The quotients are 0.5, 2.25, 2.5, infinity and 0. The first gives 1, the next two give 2, the
  // infinite one the largest 32-bit value, and 0 stays 0.
  struct Case {
    double sample_frequency, maximum;
    std::uint32_t divider;
  } cases[] = {{1000, 2000, 1}, {4500, 2000, 2}, {5000, 2000, 2}, {1000, 0, 4294967295u}, {0, 2000, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZEK6::fitDividerOf(c.sample_frequency, c.maximum), c.divider) << c.sample_frequency << " " << c.maximum;
    // And through the two IOs that the divider follows.
    product->gaussian_data_rate_maximum.value.set(c.maximum);
    // Both values are set one after the other, so the divider is first computed with the old
    // frequency. It is checked only after the second one.
    product->adc.sample_frequency.value.set(c.sample_frequency);
    // The sample frequency need not accept each value. Where it holds another one, the divider
    // follows that one and there is nothing to compare.
    if (product->adc.sample_frequency.value.get() == c.sample_frequency)
      EXPECT_EQ(product->fit_divider.load(), c.divider) << c.sample_frequency << " " << c.maximum;
  }
  // The quotient is -2.5. Converting a negative, NaN or too large double to an unsigned integer is
  // undefined behaviour in C++, so each of these cases needs a defined result before the
  // conversion.
  EXPECT_EQ(ZEK6::fitDividerOf(5, -2), 0u) << "a negative quotient";
  EXPECT_EQ(ZEK6::fitDividerOf(std::nan(""), 2000), 0u);
  // The quotient is 1e15, far above 4294967295, and is held at that limit.
  EXPECT_EQ(ZEK6::fitDividerOf(1e12, 1e-3), 4294967295u);
}

// A Gaussian of the given peak over 128 channels, centred on `centre` (from 0).
void gaussian(float* out, double centre, float peak) {
  // A variance of 16 means a standard deviation of 4 channels, so almost all of the peak lies
  // within 12 channels of its centre. The function fills exactly 128 values, one half of the
  // board's averages.
  for (int i = 0; i < 128; ++i) out[i] = static_cast<float>(peak * std::exp(-0.5 * (i - centre) * (i - centre) / 16.0));
}

// How often each fit has run, counted by the handlers that the next test connects.
struct FitRuns {
  int x = 0, y = 0, ab = 0;
};

TEST_F(Zek6Board, TheCycleFitsEachHalfAndTheWholeEveryDividerthCycle) {
  make();
  ZEK6ADC& board = adc();
  FitRuns runs;
  // A fit raises this event once for each run, so the handlers count runs. They refer to the local
  // `runs`, so no cycle may run after the test body has ended.
  product->gaussian_fit_x.error_code.value.get(EVENT_VALUE_CHANGED).connect([&] { ++runs.x; });
  product->gaussian_fit_y.error_code.value.get(EVENT_VALUE_CHANGED).connect([&] { ++runs.y; });
  product->gaussian_fit_ab.error_code.value.get(EVENT_VALUE_CHANGED).connect([&] { ++runs.ab; });
  // The window collects one row a cycle, whatever the fits do.
  collect_now(board.data_acquisition);
  ASSERT_TRUE(board.data_acquisition.active.value.get());
  // The rows collected so far; they show that a cycle reached the window even when it ran no fit.
  auto rows = [&] { return board.data_acquisition.sample_count.value.get(); };

  // Filled by hand together with the two maxima, which have to match the peaks: the AB fit uses
  // them to choose the half in which it looks.
  gaussian(board.averageValues, 39.0, 500.0f);
  gaussian(board.averageValues + 128, 70.0, 300.0f);
  board.averageMaxX = 500.0f;
  board.averageMaxY = 300.0f;

  // With divider 2 the first cycle only raises the count to 1. The second reaches 2, runs all
  // three fits and sets the count back to 0.
  product->fit_divider.store(2);
  product->processCycle();
  EXPECT_EQ(runs.x, 0);
  EXPECT_EQ(product->fit_cycle_count.load(), 1u);
  product->processCycle();
  EXPECT_EQ(runs.x, 1);
  EXPECT_EQ(runs.y, 1);
  EXPECT_EQ(runs.ab, 1);
  EXPECT_EQ(product->fit_cycle_count.load(), 0u);
  EXPECT_EQ(rows(), 2u);
  // The mean counts channels from 1: centre 39 gives 40, and centre 70 gives 71 within the second
  // half.
  EXPECT_NEAR(product->gaussian_fit_x.mean.value.get(), 40.0, 0.1);
  EXPECT_NEAR(product->gaussian_fit_y.mean.value.get(), 71.0, 0.1);
  EXPECT_NEAR(product->gaussian_fit_ab.mean.value.get(), 40.0, 0.1) << "the larger maximum is the X half's";
  EXPECT_EQ(product->gaussian_fit_x.error_code.value.get(), 0);

  // Disabled: the window goes on, the count stays, no fit runs.
  product->processCycle();
  EXPECT_EQ(product->fit_cycle_count.load(), 1u);
  product->gaussian_enabled.value.set(false);
  for (int i = 0; i < 3; ++i) product->processCycle();
  // Two rows from before, one from the last enabled cycle and three from the disabled ones.
  EXPECT_EQ(rows(), 6u);
  EXPECT_EQ(product->fit_cycle_count.load(), 1u);
  EXPECT_EQ(runs.x, 1);
  // Enabled again: counting resumes from the old count.
  product->gaussian_enabled.value.set(true);
  // The kept count of 1 goes to 2, so a single cycle is enough. Had the count been cleared, it
  // would have taken two.
  product->processCycle();
  EXPECT_EQ(runs.x, 2);
  EXPECT_EQ(product->fit_cycle_count.load(), 0u);

  // The Y half larger: the AB fit finds the Y peak.
  gaussian(board.averageValues + 128, 70.0, 800.0f);
  board.averageMaxY = 800.0f;
  product->fit_divider.store(1);
  product->processCycle();
  // The peak is at index 70 of the second half, so in the whole array it is channel 128 + 70 + 1 =
  // 199. The Y fit counts within its half and still gives 71.
  EXPECT_NEAR(product->gaussian_fit_ab.mean.value.get(), 199.0, 0.1);
  EXPECT_NEAR(product->gaussian_fit_y.mean.value.get(), 71.0, 0.1);
  // Equal maxima: the AB fit takes that value, which the X half holds first.
  gaussian(board.averageValues + 128, 70.0, 500.0f);
  board.averageMaxY = 500.0f;
  product->processCycle();
  EXPECT_NEAR(product->gaussian_fit_ab.mean.value.get(), 40.0, 0.1);

  // Divider 0: the fits run on every cycle.
  product->fit_divider.store(0);
  // Taken here so that the checks below do not depend on how many fits the steps above have run.
  const int before = runs.ab;
  product->processCycle();
  product->processCycle();
  EXPECT_EQ(runs.ab, before + 2);
  // Divider 4294967295: practically never.
  product->fit_divider.store(std::numeric_limits<std::uint32_t>::max());
  // The count would have to reach 4294967295 before the next fit, so ten cycles add none.
  for (int i = 0; i < 10; ++i) product->processCycle();
  EXPECT_EQ(runs.ab, before + 2);
  board.data_acquisition.cancel();
}

TEST_F(Zek6Board, TheCycleRunsOnTheBoardsEvent) {
  make();
  collect_now(adc().data_acquisition);
  const std::uint32_t before = adc().data_acquisition.sample_count.value.get();
  // Raising the event by hand stands for a finished average of the board. The row count is read
  // right afterwards, so the handler has to run within emit().
  adc().emit(ZEK6ADC::EVENT_AVERAGED);
  EXPECT_EQ(adc().data_acquisition.sample_count.value.get(), before + 1);
  adc().data_acquisition.cancel();
}

TEST_F(Zek6Board, TheProductsPartOfTheCycleAllocatesNothing) {
  make();
  gaussian(adc().averageValues, 39.0, 500.0f);
  gaussian(adc().averageValues + 128, 70.0, 300.0f);
  adc().averageMaxX = 500.0f;
  adc().averageMaxY = 300.0f;
  // With divider 1 each of the measured cycles runs all three fits, the costliest path through
  // processCycle.
  product->fit_divider.store(1);
  product->processCycle();  // first writes of the outputs
  // The counter belongs to this thread, so allocations by other threads do not disturb the
  // comparison.
  const std::uint64_t before = counting::thread_allocations;
  for (int i = 0; i < 100; ++i) product->processCycle();
  EXPECT_EQ(counting::thread_allocations, before);
  // Guards the result above: cycles that skipped the fits would also allocate nothing.
  EXPECT_EQ(product->gaussian_fit_ab.error_code.value.get(), 0) << "the fits ran";
}

TEST_F(Zek6Board, TheFitsShowTheUnitOfTheBoard) {
  make();
  GaussianFit* fits[] = {&product->gaussian_fit_x, &product->gaussian_fit_y, &product->gaussian_fit_ab};
  auto unit = [](GaussianFit* fit) { return fit->figure_tooltip.value_unit.value.get(); };
  // The AB fit is left out here, because it does not take the board's unit at start; a later test
  // covers that.
  EXPECT_EQ(unit(fits[0]), "nA");
  EXPECT_EQ(unit(fits[1]), "nA");
  // Counts the changes over all three fits together; one change of the unit is expected to give
  // three.
  int changes = 0;
  for (GaussianFit* fit : fits)
    fit->figure_tooltip.value_unit.value.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  // The select is set by the name of its option, while the fits show its short text: adc_unit_pC
  // becomes pC.
  adc().adc_unit.value.set("adc_unit_pC");
  for (GaussianFit* fit : fits) EXPECT_EQ(unit(fit), "pC");
  EXPECT_EQ(changes, 3);
  adc().adc_unit.value.set("adc_unit_pC");
  // Copies the unit to the fits once more. The texts are equal already, so no change event may
  // fire.
  product->mirrorTexts();
  EXPECT_EQ(changes, 3) << "the selected option again changes nothing";
}

// The board starts in nA whatever was stored (its own start rule); only the
// halves take the unit at start, the AB fit keeps its own until the unit
// changes.
TEST_F(Zek6Board, AtStartOnlyTheHalvesTakeTheUnit) {
  // Three different units show where each value comes from: nA is the board's own start value, uA
  // is what was stored for the fits, and pC is what was stored for the board.
  VTree tree;
  tree.set("adc/adc_unit/value", "adc_unit_pC");
  for (const char* fit : {"gaussian_fit_x", "gaussian_fit_y", "gaussian_fit_ab"})
    tree.set(std::string(fit) + "/figure_tooltip/value_unit/value", "uA");
  make(tree);
  EXPECT_EQ(product->gaussian_fit_x.figure_tooltip.value_unit.value.get(), "nA");
  EXPECT_EQ(product->gaussian_fit_y.figure_tooltip.value_unit.value.get(), "nA");
  EXPECT_EQ(product->gaussian_fit_ab.figure_tooltip.value_unit.value.get(), "uA");
  // The board stands at nA despite the stored pC, so this is a real change, and it now reaches the
  // AB fit too.
  adc().adc_unit.value.set("adc_unit_pC");
  EXPECT_EQ(product->gaussian_fit_ab.figure_tooltip.value_unit.value.get(), "pC");
}

// ------------------------------------------------------------------ pads

std::vector<Write> pad_writes(const std::vector<Write>& log) {
  // Keeps the order of the log and drops writes outside the pad registers, such as those to the
  // GPIO banks, which would otherwise lie between the pads.
  std::vector<Write> pads;
  for (const Write& w : log)
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  return pads;
}

std::vector<Write> as_pads(std::initializer_list<std::uint32_t> offsets, std::uint32_t value) {
  // Each offset becomes one 4-byte write of the same value: 0x97C turns into address 0x44E1097C.
  // The order of the offsets is the order expected in the log.
  std::vector<Write> out;
  for (std::uint32_t offset : offsets) out.push_back({0x44E10000 + offset, 4, value});
  return out;
}

void append(std::vector<Write>& to, const std::vector<Write>& more) { to.insert(to.end(), more.begin(), more.end()); }

// Splits the start that make() runs in one go. build() stops after init0, the test calls init1
// itself and can look at its effects alone, and finish() runs the last two passes.
struct Zek6Passes : Zek6Board {
  void build() {
    VTree tree;
    tree.setParent(&root);
    tree.set("name", "zek6");
    product = std::make_unique<ZEK6>(tree);
    product->init0();
  }
  void finish() {
    product->init2();
    product->init3();
  }
  // Reads the register as it stands now, so after several writes to a pad it gives the last value.
  std::uint32_t pad(std::uint32_t offset) { return simulated->memory().read32(0x44E10000 + offset); }
};

TEST_F(Zek6Passes, TheStartPassWritesThePadGroupsInOrder) {
  build();
  // What the constructor and init0 wrote is dropped, so the log starts with this pass.
  simulated->memory().clearWriteLog();
  product->init1();
  // The list is built group by group in the order of the writes. A pad moved from one place to
  // another in the start pass fails the comparison even when all final values are right.
  std::vector<Write> expected = as_pads({0x97C, 0x978}, 0x73);
  append(expected, as_pads({0x890}, 0x4A));
  append(expected, as_pads({0x89C}, 0x42));
  append(expected, as_pads({0x814}, 0x17));
  append(expected, as_pads({0x8E0, 0x8E8}, 0x4D));
  append(expected, as_pads({0x8EC}, 0x15));
  append(expected, as_pads({0x8E4, 0x8A0, 0x8A4, 0x8A8, 0x8AC, 0x8B0, 0x8B4, 0x8B8, 0x8BC}, 0x2E));
  append(expected, as_pads({0x810, 0x804, 0x800, 0x87C, 0x878, 0x840, 0x84C, 0x848}, 0x2F));
  append(expected, as_pads({0x818, 0x81C, 0x808, 0x80C}, 0x17));
  // Group A.
  append(expected, as_pads({0x998, 0x99C, 0x9A0, 0x9A4, 0x9A8, 0x9AC, 0x880, 0x884, 0x898, 0x830, 0x894, 0x834,
                            0x828, 0x88C, 0x82C, 0x8DC, 0x844},
                           0x2F));
  // Group B.
  append(expected, as_pads({0x8D0, 0x8C8, 0x980, 0x8D4, 0x8CC, 0x984, 0x820, 0x8C4, 0x8D8, 0x824, 0x8C0}, 0x2F));
  // Group C.
  for (auto [offset, value] : std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{
           {0x95C, 0x0F}, {0x958, 0x2F}, {0x954, 0x0F}, {0x950, 0x2F}, {0x990, 0x0F},
           {0x838, 0x2F}, {0x874, 0x0F}, {0x870, 0x2F}, {0x994, 0x0F}, {0x83C, 0x2F}})
    expected.push_back({0x44E10000 + offset, 4, value});
  const std::vector<Write> pads = pad_writes(simulated->memory().writeLog());
  // Pad writes before the first expected one are passed over. From there to the end of the log all
  // must match, so an additional write at the end fails too.
  const auto first = std::find(pads.begin(), pads.end(), expected.front());
  ASSERT_NE(first, pads.end());
  EXPECT_EQ(std::vector<Write>(first, pads.end()), expected);

  // The transmitter and receiver values differ only in bit 0x20. Both have 7 in the low three
  // bits, which hold the mux mode.
  for (std::uint32_t transmitter : {0x95C, 0x954, 0x990, 0x874, 0x994}) EXPECT_EQ(pad(transmitter), 0x0Fu);
  for (std::uint32_t receiver : {0x958, 0x950, 0x838, 0x870, 0x83C}) EXPECT_EQ(pad(receiver), 0x2Fu);

  // The pins apply their modes in the last pass: their pads take them.
  finish();
  // For the first pad of each pin the mode stays at 7, the value that the start pass has already
  // written.
  for (PinConfig* pad : {&product->ft1_pin, &product->fr1_pin, &product->ft2_pin_1, &product->fr2_pin_1,
                         &product->ft3_pin_1, &product->fr3_pin_1})
    EXPECT_EQ(pad->mux_mode.value.get(), 7) << pad->getName();
  // The second pads of the two-pad pins change from 7 to 6 when their pin applies its mode. The
  // register read below shows that the change reaches the hardware and not just the IO.
  for (PinConfig* pad : {&product->ft2_pin_2, &product->ft3_pin_2, &product->fr2_pin_2, &product->fr3_pin_2})
    EXPECT_EQ(pad->mux_mode.value.get(), 6) << pad->getName();
  EXPECT_EQ(pad(0x990) & 0x7u, 6u);
}

TEST_F(Zek6Board, ThePadsFollowTheModesOfTheirPins) {
  make();
  DigitalExpansion& port = product->digital_expansion;
  // One row sets one mode on a pin and lists the mux mode each of its pads must then have. The
  // rows run in turn on the same product: ft1 goes to uart_tx with 4 and back to output with 7, so
  // leaving a mode is checked as well. For ft2 the pwm mode uses the second pad with mux 1 and
  // leaves the first at 7.
  struct Case {
    HardDigitalIO* owner;
    const char* mode;
    std::vector<std::pair<PinConfig*, unsigned>> pads;
  } cases[] = {
      {&product->ft1, "uart_tx", {{&product->ft1_pin, 4}}},
      {&product->ft1, "output", {{&product->ft1_pin, 7}}},
      {&product->fr1, "uart_rx", {{&product->fr1_pin, 4}}},
      {&product->ft2, "pwm", {{&product->ft2_pin_1, 7}, {&product->ft2_pin_2, 1}}},
      {&product->ft2, "pru_output", {{&product->ft2_pin_1, 7}, {&product->ft2_pin_2, 5}}},
      {&product->ft2, "uart_tx", {{&product->ft2_pin_1, 1}, {&product->ft2_pin_2, 6}}},
      {&product->fr2, "uart_rx", {{&product->fr2_pin_1, 1}, {&product->fr2_pin_2, 6}}},
      {&product->ft3, "uart_tx", {{&product->ft3_pin_1, 6}, {&product->ft3_pin_2, 6}}},
      {&product->ft3, "pwm", {{&product->ft3_pin_1, 7}, {&product->ft3_pin_2, 1}}},
      {&product->fr3, "uart_rx", {{&product->fr3_pin_1, 6}, {&product->fr3_pin_2, 6}}},
      {&port.d1, "encoder", {{&product->d1_aux1, 2}, {&product->d1_aux2, 7}, {&product->d1_aux3, 7}}},
      {&port.d1, "pwm", {{&product->d1_aux1, 7}, {&product->d1_aux2, 2}, {&product->d1_aux3, 7}}},
      {&port.d1, "uart_rx", {{&product->d1_aux1, 7}, {&product->d1_aux2, 7}, {&product->d1_aux3, 0}}},
      {&port.d2, "pwm", {{&product->d2_aux1, 2}, {&product->d2_aux2, 7}}},
      {&port.d2, "uart_tx", {{&product->d2_aux1, 7}, {&product->d2_aux2, 4}}},
      {&port.d3, "pwm", {{&product->d3_aux1, 4}, {&product->d3_aux2, 7}}},
      {&port.d3, "uart_tx", {{&product->d3_aux1, 7}, {&product->d3_aux2, 4}}},
      {&port.d4, "pwm", {{&product->d4_gpio, 4}, {&product->d4_aux1, 7}}},
      {&port.d4, "uart_tx", {{&product->d4_gpio, 7}, {&product->d4_aux1, 4}}},
  };
  for (const Case& c : cases) {
    c.owner->mode.value.set(c.mode);
    // Without this, a mode that the select did not accept would leave the pads of the previous
    // mode to be checked.
    ASSERT_EQ(c.owner->mode.value.get(), c.mode);
    for (const auto& [pad, mux] : c.pads)
      EXPECT_EQ(pad->mux_mode.value.get(), mux) << c.owner->getName() << " " << c.mode << " " << pad->getName();
  }
  // The aux3 pads of d2 and d3 have no rule: they keep the GPIO mode of the
  // start pass (their pins set only pull and slew).
  for (PinConfig* pad : {&product->d2_aux3, &product->d3_aux3}) EXPECT_EQ(pad->mux_mode.value.get(), 7);
  // The same check on the registers themselves, masked to the three bits of the mux mode, as pull
  // and slew may differ.
  EXPECT_EQ(simulated->memory().read32(0x44E10984) & 0x7u, 7u);
  EXPECT_EQ(simulated->memory().read32(0x44E108D8) & 0x7u, 7u);
}

TEST_F(Zek6Board, APruOutputOnAnExpansionPinDrivesItsLineAfterThePinsOwnDirection) {
  make();
  HardDigitalIO& d3 = product->digital_expansion.d3;
  GPIOModule::Channel& line = product->gpio_0[22];
  // Starts as an output on purpose: the pin's own step then switches the line to input and the PRU
  // step back to output, so both show up as changes. From an input the first step would raise no
  // event.
  d3.mode.value.set("output");
  ASSERT_TRUE(line.output_enable.value.get());
  std::vector<bool> directions;
  line.output_enable.value.get(EVENT_VALUE_CHANGED).connect([&] { directions.push_back(line.output_enable.value.get()); });
  d3.mode.value.set("pru_output");
  // The order matters: with the two steps the other way round, the line would end as an input.
  EXPECT_EQ(directions, (std::vector<bool>{false, true}));
  EXPECT_FALSE(line.command.value.get());
  EXPECT_EQ(product->d3_aux1.mux_mode.value.get(), 7);
  // Asks the simulated bank, so the direction has to be in the register and not just in the IO.
  EXPECT_TRUE(simulated->memory().model<sim::GpioBank>("gpio0")->outputEnabled(22));
}

// ------------------------------------------------------------------ GPIO

struct Bank {
  // A pointer to member names the bank without needing a product, so the table can be written
  // before it is applied to one with .* below.
  GPIOModule ZEK6::*module;
  const char* model;
  std::vector<unsigned> outputs;
  std::vector<unsigned> inputs;
};

TEST_F(Zek6Passes, TheStartPassSetsTheDirectionsAndStartLevelsOfTheLines) {
  build();
  std::vector<unsigned> lines;
  // Connected after build() and before init1, so the first change of each line is seen. The
  // handler keeps its own copy of the line number and a reference to the common list.
  for (unsigned line : {5u, 7u, 6u, 3u, 2u})
    product->gpio_1[line].command.value.get(EVENT_VALUE_CHANGED).connect([line, &lines] {
      // Several changes in a row on one line count once, so a pulse on a line gives a single
      // entry.
      if (lines.empty() || lines.back() != line) lines.push_back(line);
    });
  product->init1();
  // Has to be checked before finish(), because the pin makes the line an input in the last pass.
  EXPECT_TRUE(product->gpio_0[8].output_enable.value.get()) << "d1's line, until its pin applies its mode";
  // The banks take the IOs once mapped, in the later passes.
  finish();
  const Bank banks[] = {
      // Line 8 ("d1") is an output here until its pin applies its own mode
      // ("input") in the last pass.
      {&ZEK6::gpio_0, "gpio0", {5, 3, 31}, {20, 26, 27, 11, 8, 9, 14, 15, 22, 10, 23, 4, 2, 30}},
      {&ZEK6::gpio_1, "gpio1", {5, 6, 7, 2, 3, 15}, {30, 31, 12, 13, 17, 14}},
      {&ZEK6::gpio_2, "gpio2", {}, {4, 3, 1, 16, 17, 15, 14}},
      {&ZEK6::gpio_3, "gpio3", {14}, {16, 17, 18, 19, 21, 15}}};
  for (const Bank& bank : banks) {
    sim::GpioBank& model = *simulated->memory().model<sim::GpioBank>(bank.model);
    for (unsigned line : bank.outputs) {
      // The register and the IO are checked separately: the IO is set in init1, but the bank takes
      // it over only once it is mapped.
      EXPECT_TRUE(model.outputEnabled(line)) << bank.model << " " << line;
      EXPECT_TRUE(((*product).*bank.module)[line].output_enable.value.get());
    }
    for (unsigned line : bank.inputs) EXPECT_FALSE(model.outputEnabled(line)) << bank.model << " " << line;
  }
  // The reset line high, then the relays' and the two service lines low, in
  // that order; the opened relays then hold their lines high (inverted
  // outputs) at once, and the board pulses its converters' reset line.
  ASSERT_GE(lines.size(), 5u);
  // Only the first five entries are fixed. Later entries come from the relays and the reset pulse
  // and are covered by the levels read next.
  EXPECT_EQ(std::vector<unsigned>(lines.begin(), lines.begin() + 5), (std::vector<unsigned>{5, 7, 6, 3, 2}));
  const std::uint32_t out = simulated->memory().model<sim::GpioBank>("gpio1")->dataOut();
  // Of the five lines, 5, 6 and 7 must be high and 2 and 3 low: masked with 0xEC the register
  // gives 0xE0. Other lines of the bank are left out.
  EXPECT_EQ(out & ((1u << 5) | (1u << 7) | (1u << 6) | (1u << 3) | (1u << 2)), (1u << 5) | (1u << 7) | (1u << 6));

  // Again: nothing changes and no change event fires.
  int events = 0;
  // Two outputs, 5 and 15, and one input, 12, so that a needless change in either direction would
  // be noticed.
  for (unsigned line : {5u, 15u, 12u})
    product->gpio_1[line].output_enable.value.get(EVENT_VALUE_CHANGED).connect([&] { ++events; });
  simulated->memory().clearWriteLog();
  product->resetOutputs();
  EXPECT_EQ(events, 0);
  // Events alone would not show a repeated write of the same value, so the log is searched for
  // writes to the direction register of this bank.
  for (const Write& w : simulated->memory().writeLog()) EXPECT_NE(w.physical, 0x4804C000u + sim::GpioBank::OE);
}

TEST_F(Zek6Board, TheGpioRoutineReadsTheInputsOfAllFourBanks) {
  make();
  std::function<void()> routine;
  // The root records the routines instead of running them, so the test picks the one with the
  // period and priority of the GPIO reading and calls it itself. If none matches, the function
  // stays empty and the ASSERT fails.
  for (std::size_t i = 0; i < root.routines.size(); ++i)
    if (root.routine_periods[i] == ZEK6::kGpioReadPeriodMs && root.routine_priorities[i] == 5) routine = root.routines[i];
  ASSERT_TRUE(routine);
  EXPECT_FALSE(product->fr1.value.get());
  simulated->memory().model<sim::GpioBank>("gpio0")->setInput(4, true);
  simulated->memory().model<sim::GpioBank>("gpio3")->setInput(16, true);
  // The routine is called again on each try until both inputs have arrived, so the test does not
  // depend on one call being enough.
  EXPECT_TRUE(test::wait_until([&] {
    routine();
    return product->fr1.value.get() && product->gpio_3[16].readback.value.get();
  }));
}

}  // namespace
