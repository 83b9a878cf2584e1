/*
 * Builds the ZEK6 board on AM335X: a 256-channel current input whose two halves of 128 channels
 * get Gaussian fits, with relays, fibre and expansion pins beside it. Measurement starts at the
 * ADC's averaged event: processCycle() polls the acquisition and, once in fit_divider cycles,
 * hands the averages to three fits. The divider is recomputed when the sample frequency or the
 * maximum fit rate changes. Pads take another path: init1() writes their start values, and rules
 * subscribed in the constructor later pick a mode from the option selected on the owning pin.
 * Pages and windows draw their histograms with shared helpers.
 */
#include "products/ZEK6.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "products/BoardWorkspaceLayouts.h"
#include "products/TableLineChartFigure.h"
#include "std/logging.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<ZEK6> ZEK6_registration("zek6");

constexpr std::uint32_t kPads = AM335X::kControlModule;

// The caller's tree is merged after the defaults, so settings passed to the constructor are
// applied on top of the names and PRU programs given here.
VTree zek6_defaults(const VTree& tree) {
  return VTree()
      .set("label", "ZEK6")
      .set("detail", "ZEK6 Demonstration")
      .set("pruss/pru0/install/value", "zek6_pru0")
      .set("pruss/pru1/install/value", "zek6_pru1")
      .merge(tree);
}

VTree zek6_fibre(Vertex* board, const char* name, const char* label, const char* detail) {
  return member::tree(board, name, label, detail).set("symbol", name);
}

// The tree holds the address as decimal text: 0x44E1095C is stored as "1155598684". The owner is
// the pin whose mode decides the pad's function, which makes the pad a child of that pin.
VTree zek6_pad(Vertex* owner, const char* name, std::uint32_t address) {
  return member::tree(owner, name).set("register_offset/value", std::to_string(address));
}

// Both relays share these settings. The constructor pairs each tree with the command of that
// relay's own GPIO line.
VTree zek6_relay(Vertex* board, const char* name, const char* label, const char* detail) {
  return member::tree(board, name, label, detail)
      .set("permit/inverted_output/value", "true")
      .set("automatically_close/permissions", "protected")
      .set("automatically_close/store", "config");
}

VTree zek6_expansion(Vertex* board) {
  VTree tree = member::tree(board, "digital_expansion");
  // The keys are paths below the expansion node, such as d1/pru_gpio_index/value, so each pin's
  // setting reaches the child of that name.
  for (const char* pin : {"d1", "d2", "d3", "d4"}) tree.set(std::string(pin) + "/pru_gpio_index/value", "0");
  return tree;
}

// Writes one value to several pads, with offsets counted from kPads. Pads that need differing
// values are listed as pairs, as in muxGroupC().
void mux_each(std::initializer_list<std::uint32_t> offsets, std::uint32_t value) {
  for (std::uint32_t offset : offsets) pin::mux(kPads + offset, value);
}

// The option is the key used below "mode/" in the trees, such as uart_tx. A misspelt option
// matches nothing, and the pad then silently gets the fallback mode of its rule.
bool selected(const HardDigitalIO& owner, const char* option) { return owner.mode.value.get() == option; }

}  // namespace

// Members are constructed in declaration order, so adc must stay declared ahead of the three fits,
// which are given its channels. gaussian_fit_ab covers 256 channels from index 0, gaussian_fit_x
// 128 from index 0 and gaussian_fit_y 128 from index 128, so the halves are 0 to 127 and 128 to
// 255 and do not overlap. ft3_line and fr3_line must likewise come before ft3 and fr3, and each
// pin before its pads. Values such as 2 ms and 2000 Hz are starting values of settings kept in the
// configuration.
ZEK6::ZEK6(const VTree& tree)
    : AM335X(zek6_defaults(tree)),
      reset_line(gpio_1[kResetLine]),
      relay_a_line(gpio_1[kRelayALine]),
      relay_b_line(gpio_1[kRelayBLine]),
      gpio_1_2(gpio_1[2]),
      gpio_1_3(gpio_1[3]),
      fr3_line(gpio_0[30]),
      ft3_line(gpio_0[31]),
      adc(member::tree(this, "adc", "ADC")),
      zek6_calibration(member::tree(this, "zek6_calibration", "ZEK6 Calibration").set("icon", "clean"), *this),
      high_voltage(member::tree(this, "high_voltage", "High Voltage"), i2c2),
      gaussian_fit_ab(member::tree(this, "gaussian_fit_ab", "Gaussian Fit AB"), 256, adc.channels[0]),
      gaussian_fit_x(member::tree(this, "gaussian_fit_x", "Gaussian Fit X"), 128, adc.channels[0]),
      gaussian_fit_y(member::tree(this, "gaussian_fit_y", "Gaussian Fit Y"), 128, adc.channels[128]),
      adc_routine_period(member::tree(this, "adc_routine_period", "ADC Routine", "Polling period of adc threads")
                             .set("value", "2")
                             .set("units", "ms")
                             .set("store", "config")),
      gaussian_data_rate_maximum(member::tree(this, "gaussian_data_rate_maximum", "Gaussian Fit Maximum Rate")
                                     .set("value", "2000")
                                     .set("store", "config")
                                     .set("units", "Hz")),
      keithley(member::tree(this, "keithley", "Keithley 2450")),
      ft1(zek6_fibre(this, "ft1", "FT1", "Fiber optic transmitter 1.")
              .set("mode/uart_tx/hidden", "false")
              .set("mode/pru_output/hidden", "true"),
          gpio_0[5]),
      ft1_pin(zek6_pad(&ft1, "ft1_pin", 0x44E1095C)),
      fr1(zek6_fibre(this, "fr1", "FR1", "Fiber optic receiver 1.")
              .set("mode/uart_rx/hidden", "false")
              .set("mode/pru_input/hidden", "true"),
          gpio_0[4]),
      fr1_pin(zek6_pad(&fr1, "fr1_pin", 0x44E10958)),
      ft2(zek6_fibre(this, "ft2", "FT2", "Fiber optic transmitter 2.")
              .set("pru_gpio_index/value", "0")
              .set("mode/pwm/hidden", "false")
              .set("mode/pwm/label", "PWM 0 A Output")
              .set("mode/uart_tx/hidden", "false"),
          gpio_0[3]),
      ft2_pin_1(zek6_pad(&ft2, "ft2_pin_1", 0x44E10954)),
      ft2_pin_2(zek6_pad(&ft2, "ft2_pin_2", 0x44E10990)),
      fr2(zek6_fibre(this, "fr2", "FR2", "Fiber optic receiver 2.")
              .set("pru_gpio_index/value", "14")
              .set("mode/uart_rx/hidden", "false"),
          gpio_0[2]),
      fr2_pin_1(zek6_pad(&fr2, "fr2_pin_1", 0x44E10950)),
      fr2_pin_2(zek6_pad(&fr2, "fr2_pin_2", 0x44E10838)),
      ft3(zek6_fibre(this, "ft3", "FT3", "Fiber optic transmitter 3.")
              .set("pru_gpio_index/value", "1")
              .set("mode/pwm/hidden", "false")
              .set("mode/pwm/label", "PWM 0 B Output")
              .set("mode/uart_tx/hidden", "false"),
          ft3_line),
      ft3_pin_1(zek6_pad(&ft3, "ft3_pin_1", 0x44E10874)),
      ft3_pin_2(zek6_pad(&ft3, "ft3_pin_2", 0x44E10994)),
      fr3(zek6_fibre(this, "fr3", "FR3", "Fiber optic receiver 3.")
              .set("pru_gpio_index/value", "15")
              .set("mode/uart_rx/hidden", "false"),
          fr3_line),
      fr3_pin_1(zek6_pad(&fr3, "fr3_pin_1", 0x44E10870)),
      fr3_pin_2(zek6_pad(&fr3, "fr3_pin_2", 0x44E1083C)),
      digital_expansion(zek6_expansion(this), gpio_0[8], gpio_0[9], gpio_0[22], gpio_0[23], i2c2),
      d1_aux1(zek6_pad(&digital_expansion.d1, "d1_aux1", 0x44E108D0)),
      d1_aux2(zek6_pad(&digital_expansion.d1, "d1_aux2", 0x44E108C8)),
      d1_aux3(zek6_pad(&digital_expansion.d1, "d1_aux3", 0x44E10980)),
      d2_aux1(zek6_pad(&digital_expansion.d2, "d2_aux1", 0x44E108D4)),
      d2_aux2(zek6_pad(&digital_expansion.d2, "d2_aux2", 0x44E108CC)),
      d2_aux3(zek6_pad(&digital_expansion.d2, "d2_aux3", 0x44E10984)),
      d3_aux1(zek6_pad(&digital_expansion.d3, "d3_aux1", 0x44E10820)),
      d3_aux2(zek6_pad(&digital_expansion.d3, "d3_aux2", 0x44E108C4)),
      d3_aux3(zek6_pad(&digital_expansion.d3, "d3_aux3", 0x44E108D8)),
      d4_gpio(zek6_pad(&digital_expansion.d4, "d4_gpio", 0x44E10824)),
      d4_aux1(zek6_pad(&digital_expansion.d4, "d4_aux1", 0x44E108C0)),
      relay_a(zek6_relay(this, "relay_a", "Relay A", "Dual redundant solid state relay A."), relay_a_line.command),
      relay_b(zek6_relay(this, "relay_b", "Relay B", "Dual redundant solid state relay B."), relay_b_line.command),
      gaussian_enabled(member::tree(this, "gaussian_enabled", "Gaussian Fit Enabled")
                           .set("store", "config")
                           .set("value", "true")),
      table_window(member::tree(this, "table_window", "Table").set("icon", "th"), *this),
      table_line_chart_window(
          member::tree(this, "table_line_chart_window", "Table Line Chart").set("icon", "series-filtered"), *this),
      configuration_window(member::tree(this, "configuration_window", "Device Configuration").set("icon", "cog"),
                           *this),
      analog_input_plot_window(
          member::tree(this, "analog_input_plot_window", "Analog Input Plot").set("icon", "timeline-line-chart"),
          *this),
      acquisition_workspace(member::tree(this, "acquisition_workspace", "Acquisition Workspace")
                                .set("icon", "code-block")
                                .set("url/value", "/root/config/workspaces/zek6_acquisition_workspace.json")
                                .set("enabled/value", "true")) {
  // The period is read by the code that starts acquisition routines, once.
  // The configured value arrives in the start passes and is no change.
  adc_routine_period.value.get(EVENT_VALUE_CHANGED).connect([this] {
    if (isInitialized()) logging::log(0, "include/products/zek6.hpp", 108, "Please reboot to have effect");
  });
  // Before the product is initialised the unit only takes its configured
  // value (and the board's start unit); the initialised handler aligns the
  // halves then.
  adc.adc_unit.value.get(EVENT_VALUE_CHANGED).connect([this] {
    if (isInitialized()) mirrorTexts();
  });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  // This connection feeds the whole fit path. It is made in the constructor's body, where the ADC,
  // the fits and the counters that the handler uses already exist.
  adc.get(ZEK6ADC::EVENT_AVERAGED).connect([this] { processCycle(); });
  subscribePadRules();
}

ZEK6::~ZEK6() = default;

// ------------------------------------------------------------------ start

void ZEK6::init1() {
  // The base class goes first, then pads, directions and levels. No offset occurs twice among
  // those written here and in the three groups, so the order of these writes is free. A pad added
  // in two places would keep the value written last.
  AM335X::init1();
  pinMuxI2C2();
  pin::mux(kPads + 0x890, 0x4A);
  pin::mux(kPads + 0x89C, 0x42);
  pin::mux(kPads + 0x814, 0x17);
  pin::mux(kPads + 0x8E0, 0x4D);
  pin::mux(kPads + 0x8E8, 0x4D);
  pin::mux(kPads + 0x8EC, 0x15);
  pin::mux(kPads + 0x8E4, 0x2E);
  mux_each({0x8A0, 0x8A4, 0x8A8, 0x8AC, 0x8B0, 0x8B4, 0x8B8, 0x8BC}, 0x2E);
  mux_each({0x810, 0x804, 0x800, 0x87C, 0x878, 0x840, 0x84C, 0x848}, 0x2F);
  mux_each({0x818, 0x81C, 0x808, 0x80C}, 0x17);
  muxGroupA();
  muxGroupB();
  muxGroupC();
  resetOutputs();
  resetChildOutputs();
}

// None of these pads belongs to a PinConfig member of this class, so no pad rule changes them
// later and the value written here stays their setting.
void ZEK6::muxGroupA() {
  mux_each({0x998, 0x99C, 0x9A0, 0x9A4, 0x9A8, 0x9AC, 0x880, 0x884, 0x898, 0x830, 0x894, 0x834, 0x828, 0x88C, 0x82C,
            0x8DC, 0x844},
           0x2F);
}

// These are the eleven pads of the expansion pins, in the order in which the constructor lists
// them, from d1_aux1 (0x8D0) to d4_aux1 (0x8C0). This is their start value; the pad rules may
// choose another mode later.
void ZEK6::muxGroupB() {
  mux_each({0x8D0, 0x8C8, 0x980, 0x8D4, 0x8CC, 0x984, 0x820, 0x8C4, 0x8D8, 0x824, 0x8C0}, 0x2F);
}

void ZEK6::muxGroupC() {
  // These are the ten fibre pads. Transmitter pads get 0x0F and receiver pads 0x2F: 0x95C belongs
  // to ft1, 0x958 to fr1. A pad that moves to another address in the constructor has to move here
  // as well.
  static constexpr std::uint32_t kFibrePads[][2] = {{0x95C, 0x0F}, {0x958, 0x2F}, {0x954, 0x0F}, {0x950, 0x2F},
                                                    {0x990, 0x0F}, {0x838, 0x2F}, {0x874, 0x0F}, {0x870, 0x2F},
                                                    {0x994, 0x0F}, {0x83C, 0x2F}};
  for (const auto& pad : kFibrePads) pin::mux(kPads + pad[0], pad[1]);
}

void ZEK6::resetOutputs() {
  struct Direction {
    GPIOModule* bank;
    unsigned line;
    bool output;
  };
  const Direction directions[] = {
      {&gpio_0, 20, false}, {&gpio_0, 26, false}, {&gpio_0, 27, false}, {&gpio_0, 11, false}, {&gpio_0, 8, true},
      {&gpio_0, 9, false},  {&gpio_0, 14, false}, {&gpio_0, 15, false}, {&gpio_0, 22, false}, {&gpio_0, 10, false},
      {&gpio_0, 23, false}, {&gpio_0, 5, true},   {&gpio_0, 4, false},  {&gpio_0, 3, true},   {&gpio_0, 2, false},
      {&gpio_0, 31, true},  {&gpio_0, 30, false}, {&gpio_1, 5, true},   {&gpio_1, 6, true},   {&gpio_1, 7, true},
      {&gpio_1, 2, true},   {&gpio_1, 3, true},   {&gpio_1, 30, false}, {&gpio_1, 31, false}, {&gpio_1, 12, false},
      {&gpio_1, 13, false}, {&gpio_1, 17, false}, {&gpio_1, 14, false}, {&gpio_1, 15, true},  {&gpio_2, 4, false},
      {&gpio_2, 3, false},  {&gpio_2, 1, false},  {&gpio_2, 16, false}, {&gpio_2, 17, false}, {&gpio_2, 15, false},
      {&gpio_2, 14, false}, {&gpio_3, 16, false}, {&gpio_3, 17, false}, {&gpio_3, 18, false}, {&gpio_3, 19, false},
      {&gpio_3, 21, false}, {&gpio_3, 14, true},  {&gpio_3, 15, false}};
  for (const Direction& d : directions) (*d.bank)[d.line].output_enable.value.set(d.output);
}

void ZEK6::resetChildOutputs() {
  reset_line.command.value.set(true);
  for (GPIOModule::Channel* line : {&relay_a_line, &relay_b_line, &gpio_1_3, &gpio_1_2}) line->command.value.set(false);
}

void ZEK6::subscribePadRules() {
  // mode -> mux mode of a pad, given the owner's selected option.
  auto rule = [](PinConfig& pad, HardDigitalIO& owner, auto choose) {
    // The handler outlives this method, so it keeps its own copy of choose. It holds the pad and
    // the owner by reference, which works because both are members of the board.
    pad.get(Events(20)).connect([&pad, &owner, choose] { pad.mux_mode.value.set(choose(owner)); });
  };
  // A PRU output on an expansion pin drives its line from the PRU: the line
  // must be an output whatever the pin's own direction said.
  auto rule_with_output = [](PinConfig& pad, HardDigitalIO& owner, GPIOModule::Channel& line, auto choose) {
    // For example, d1 in pru_output gives d1_aux1 mode 7, since its rule knows only encoder, and
    // makes gpio_0[8] an output. With any other option the line's direction is left as it was.
    pad.get(Events(20)).connect([&pad, &owner, &line, choose] {
      pad.mux_mode.value.set(choose(owner));
      if (selected(owner, "pru_output")) line.output_enable.value.set(true);
    });
  };
  using U8 = unsigned char;
  auto when = [](const char* option, U8 yes, U8 no) {
    // The chooser copies its arguments, but option is a bare pointer. It has to point to text that
    // lives as long as the board, as string literals do.
    return [option, yes, no](const HardDigitalIO& owner) { return selected(owner, option) ? yes : no; };
  };
  auto second_pwm_pad = [](const HardDigitalIO& owner) -> U8 {
    // Serves the second pad of ft2 and ft3, while the first pad follows uart_tx. Traced for ft2:
    // pwm gives ft2_pin_1 mode 7 and ft2_pin_2 mode 1, uart_tx gives 1 and 6, and pru_output gives
    // 7 and 5.
    if (selected(owner, "pwm")) return 1;
    if (selected(owner, "pru_output")) return 5;
    return 6;
  };
  // Ignores the owner but has the same call shape as the other choosers, so a pad with a fixed
  // mode can go through rule() too.
  auto always = [](U8 mode) { return [mode](const HardDigitalIO&) { return mode; }; };

  rule(ft1_pin, ft1, when("uart_tx", 4, 7));
  rule(fr1_pin, fr1, when("uart_rx", 4, 7));
  rule(ft2_pin_1, ft2, when("uart_tx", 1, 7));
  rule(ft2_pin_2, ft2, second_pwm_pad);
  rule(fr2_pin_1, fr2, when("uart_rx", 1, 7));
  rule(fr2_pin_2, fr2, always(6));
  rule(ft3_pin_1, ft3, when("uart_tx", 6, 7));
  rule(ft3_pin_2, ft3, second_pwm_pad);
  rule(fr3_pin_1, fr3, when("uart_rx", 6, 7));
  rule(fr3_pin_2, fr3, always(6));

  DigitalExpansion& port = digital_expansion;
  rule_with_output(d1_aux1, port.d1, gpio_0[8], when("encoder", 2, 7));
  rule(d1_aux2, port.d1, when("pwm", 2, 7));
  rule(d1_aux3, port.d1, when("uart_rx", 0, 7));
  rule_with_output(d2_aux1, port.d2, gpio_0[9], when("pwm", 2, 7));
  rule(d2_aux2, port.d2, when("uart_tx", 4, 7));
  rule_with_output(d3_aux1, port.d3, gpio_0[22], when("pwm", 4, 7));
  rule(d3_aux2, port.d3, when("uart_tx", 4, 7));
  rule_with_output(d4_gpio, port.d4, gpio_0[23], when("pwm", 4, 7));
  rule(d4_aux1, port.d4, when("uart_tx", 4, 7));
  // d2_aux3 and d3_aux3 have no rule of their own: they keep the GPIO input
  // mode of muxGroupB.
}

void ZEK6::onInitialized() {
  // One routine reads the four GPIO banks in turn, once per kGpioReadPeriodMs, so they share a
  // single period.
  addRoutine(
      kGpioReadPeriodMs,
      [this] {
        gpio_0.readChannels();
        gpio_1.readChannels();
        gpio_2.readChannels();
        gpio_3.readChannels();
      },
      5);
  // The unit handler from the constructor ignores changes that arrive before initialisation, so
  // the configured unit's label is copied to the tooltips by hand here.
  const std::string unit = adc.adc_unit.getSelectedLabel();
  for (GaussianFit* fit : {&gaussian_fit_x, &gaussian_fit_y}) fit->figure_tooltip.value_unit.value.set(unit);
  createDefaultWorkspace();
  gaussian_data_rate_maximum.value.get(EVENT_VALUE_CHANGED).connect([this] { updateFitDivider(); });
  adc.sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updateFitDivider(); });
  // The handlers report later changes only, so the divider is computed once from the values
  // already configured. Connecting first means that a change just before this call is not lost.
  updateFitDivider();
}

// ------------------------------------------------------------------ cycle

std::uint32_t ZEK6::fitDividerOf(double sample_frequency, double maximum_rate) {
  // Dividing by the smaller of the two rates keeps the quotient at 1 or more for positive input.
  // 10000 Hz with a maximum of 2000 Hz gives 10000 / 2000 = 5, while 1500 Hz gives 1500 / 1500 =
  // 1. Fractions are cut off by the cast below: 5000 / 2000 = 2.5 becomes 2.
  const double quotient = sample_frequency / std::min(sample_frequency, maximum_rate);
  // A sample frequency of 0 with a positive maximum gives 0 / 0, which is NaN, and a negative
  // maximum with a positive frequency gives a negative quotient. Both return 0, which
  // processCycle() treats like 1: it fits on each cycle.
  if (std::isnan(quotient) || quotient <= 0) return 0;
  // A maximum rate of 0 makes the quotient infinite. The cast of a value outside the range of
  // uint32_t is undefined in C++, so such values are capped before it.
  if (quotient >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(quotient);
}

void ZEK6::updateFitDivider() {
  // Relaxed order is enough because the divider is a single number and no other data is published
  // with it. processCycle() picks up the new value at one of its next loads.
  fit_divider.store(fitDividerOf(adc.sample_frequency.value.get(), gaussian_data_rate_maximum.value.get()),
                    std::memory_order_relaxed);
}

void ZEK6::mirrorTexts() {
  const std::string unit = adc.adc_unit.getSelectedLabel();
  // Keeps the tooltips of all three fits on the same unit as the ADC when the unit is changed at
  // run time.
  for (GaussianFit* fit : {&gaussian_fit_x, &gaussian_fit_y, &gaussian_fit_ab})
    fit->figure_tooltip.value_unit.value.set(unit);
}

// The answer is the gaussian_enabled switch alone; the state of adc.data_acquisition plays no part
// in it.
bool ZEK6::isAcquiring() const { return gaussian_enabled.isTrue(); }

void ZEK6::processCycle() {
  // Polling comes before both early returns, so the acquisition is served on each averaged cycle,
  // also when the fits are switched off or this cycle is skipped.
  adc.data_acquisition.poll();
  if (!isAcquiring()) return;
  // With a divider of 5 the counts 1 to 4 are stored and return, and the fifth cycle resets the
  // counter and fits. While fitting is disabled the counter keeps its value. Load and store are
  // separate steps, so the count relies on cycles being processed one at a time.
  const std::uint32_t count = fit_cycle_count.load(std::memory_order_relaxed) + 1;
  if (count < fit_divider.load(std::memory_order_relaxed)) {
    fit_cycle_count.store(count, std::memory_order_relaxed);
    return;
  }
  fit_cycle_count.store(0, std::memory_order_relaxed);
  const float* values = adc.averageValues;
  // The averages of both halves lie in one array: x reads from its start, y from kPlaneChannels
  // values further on, and ab from the start across both. ab needs one maximum for the two halves,
  // so it gets the larger: with averageMaxX at 3 and averageMaxY at 5 it is given 5.
  gaussian_fit_x.compute(values, adc.averageMaxX);
  gaussian_fit_y.compute(values + ZEK6ADC::kPlaneChannels, adc.averageMaxY);
  gaussian_fit_ab.compute(values, std::max(adc.averageMaxX, adc.averageMaxY));
}

// ------------------------------------------------------------------ pages

namespace {

// The row that holds the histograms, each half of a page's height.
HTML& histogram_row(HTML& element) {
  HTML& row = element.addRow("gaps align-stretch grow-1");
  row.setAttribute("style", "width: inherit; flex-basis: 50%;");
  return row;
}

// The board's channel plot of channels [first, last] (1-based) in `color`,
// its axes labelled and its tooltip from the fit.
void channel_histogram(const ZEK6ADC& adc, HTML& column, const GaussianFit& fit, const char* value_label,
                       const char* channel_label, std::size_t first, std::size_t last, const char* color) {
  // Each call adds a figure of its own, so two histograms can stand side by side in one row
  // without sharing axes or tooltip.
  HTML& figure = column.addChild("figure");
  adc.renderPlot(figure);
  figure.setAttribute("right-axis-label-text", value_label);
  figure.setAttribute("bottom-axis-label-text", channel_label);
  figure.setAttribute("tooltip-data-path", fit.figure_tooltip.getPath());
  // first and last are both included and count from 1, hence the n - 1: 129 to 256 reads
  // channels[128] to channels[255]. The group attribute carries the number that counts from 1, so
  // the second half is numbered on from the first.
  for (std::size_t n = first; n <= last; ++n)
    adc.channels[n - 1].renderDataSourceHTML(figure, false).setAttribute("group", std::to_string(n)).setAttribute(
        "color", color);
}

}  // namespace

// Adds nothing and does not call the base class, so neither channel values nor the base class's
// own values appear here.
HTML& ZEK6::renderValueHTML(HTML& element) const { return element; }

HTML& ZEK6::renderLinksHTML(HTML& element) const {
  const std::string path = getPath();
  // Returns the new div so that the caller can render the chart into it. The leaf is appended to
  // the board's path, so each link needs a leaf of its own, as "/plot1" and "/plot" are.
  auto link = [&element, &path](const char* leaf, const char* label) -> HTML& {
    HTML& div = element.addDiv("");
    div.setAttribute("path", path + leaf).setAttribute("icon", "timeline-bar-chart").setAttribute("label", label);
    return div;
  };
  renderCurrentInputChartHTML(link("/plot1", "Single Histogram"));
  renderChartsHTML(link("/plot", "Double Histogram"));
  renderTablesHTML(element);
  return AM335X::renderLinksHTML(element);
}

HTML& ZEK6::renderConfigurationHTML(HTML& element) const {
  offset_correction.renderDetailsHTML(element);
  adc.renderChannelMap(element.addSection("", "256 Input Array", "heat-grid"));
  // The returned element is the series section itself; the integrator range and the pin mapping
  // are added to it, so they appear next to the ADC's own settings.
  HTML& series = adc.renderSeriesConfiguration(element);
  adc.integrators.range.renderPreviewHTML(series).addClass("bp5-inline");
  // The mapping's preview (the select and its custom map) is inline already.
  adc.pin_mapping_mode.renderPreviewHTML(series);
  for (const GaussianFit* fit : {&gaussian_fit_ab, &gaussian_fit_x, &gaussian_fit_y}) fit->renderDetailsHTML(element);
  renderChildHTML(element);
  element.addHr();
  // The flag is read on each rendering, so a hidden high voltage unit drops out of the page
  // without a restart.
  if (!high_voltage.hidden.get()) high_voltage.renderDetailsHTML(element);
  HTML& digital = element.addSection("", "Digital Inputs and Outputs", "segmented-control");
  HTML& row = digital.addRow("gaps");
  HTML& receivers = row.addColumn("gaps width-half-fill");
  for (const Node* pin : {static_cast<const Node*>(&fr1), static_cast<const Node*>(&fr2), static_cast<const Node*>(&fr3)})
    pin->renderDetailsHTML(receivers);
  HTML& transmitters = row.addColumn("gaps width-half-fill");
  for (const Node* pin : {static_cast<const Node*>(&ft1), static_cast<const Node*>(&ft2), static_cast<const Node*>(&ft3)})
    pin->renderDetailsHTML(transmitters);
  digital_expansion.renderContentHTML(row);
  relay_a.renderDetailsHTML(element);
  relay_b.renderDetailsHTML(element);
  return element;
}

void ZEK6::createDefaultWorkspace() {
  // The base class prepares its workspace before the layout helper works on both workspaces and
  // this board's windows. onInitialized() calls this method on each start.
  AM335X::createDefaultWorkspace();
  board_layouts::set_defaults(home_workspace, acquisition_workspace, analog_input_plot_window, table_line_chart_window,
                              table_window, configuration_window);
}

HTML& ZEK6::renderCurrentInputChartHTML(HTML& element) const {
  HTML& column = histogram_row(element).addColumn("grow-1");
  // Draws the 256 channels as one series of bars, with the tooltip of the fit that also covers
  // both halves.
  channel_histogram(adc, column, gaussian_fit_ab, "Current Input AB", "Channel Number AB", 1, 256, "gold");
  return element;
}

HTML& ZEK6::renderChartsHTML(HTML& element) const {
  HTML& row = histogram_row(element);
  // The channel ranges have to match the fits: 1 to 128 is what gaussian_fit_x is given and 129 to
  // 256 what gaussian_fit_y is given. With other ranges a tooltip would describe channels that its
  // figure does not draw.
  channel_histogram(adc, row.addColumn("grow-1"), gaussian_fit_x, "Current Input A", "Channel Number A", 1, 128,
                    "cobalt");
  channel_histogram(adc, row.addColumn("grow-1"), gaussian_fit_y, "Current Input B", "Channel Number B", 129, 256,
                    "orange");
  return element;
}

HTML& ZEK6::renderChildHTML(HTML& element) const {
  // Holds the acquisition's details and no plot; the histograms come from renderChartsHTML() and
  // renderCurrentInputChartHTML().
  adc.data_acquisition.renderDetailsHTML(element);
  return element;
}

// --- windows

HTML& ZEK6::TableWindow::renderWindowHTML(HTML& element) const {
  node().renderTableSourcesHTML(element);
  return element;
}

HTML& ZEK6::TableLineChart::renderWindowHTML(HTML& element) const {
  return table_line_chart::render_figure(element, *this);
}

HTML& ZEK6::ConfigurationWindow::renderWindowHTML(HTML& element) const {
  // The outer column takes the window's full height and the scroll class, so long content scrolls
  // inside the window, while the inner column supplies the padding.
  HTML& outer = element.addColumn("gaps");
  outer.addClass("scroll full-width");
  outer.setAttribute("style", "height: 100%;");
  HTML& column = outer.addColumn("gaps padding-05");
  node().renderConfigurationHTML(column);
  node().renderChildHTML(column);
  return element;
}

// Uses the same method as the "/plot" link, so a change to the double histogram reaches the page
// and the window alike.
HTML& ZEK6::AnalogInputPlotWindow::renderWindowHTML(HTML& element) const { return node().renderChartsHTML(element); }
