/*
 * Builds the ZEK5 board on top of AM335X: sets the processor's pads and GPIO lines, wires
 * converters, relays, fibre and expansion pins to them, and renders the board's pages. The
 * constructor describes the members as trees and connects the events that keep timer_6 at the
 * ADC's conversion frequency. init1() then sets pads, directions and levels in that order, and the
 * initialised event binds the relays to their display widgets and schedules a delayed pulse on
 * gpio_1_28. The pulse runs from a timeout and shares pulse_guard_ with the destructor, so it
 * cannot touch a board that is being destroyed. Pages and windows go through the same const render
 * methods.
 */
#include "products/ZEK5.h"

#include <string>

#include "core/AdminManager.h"
#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "products/BoardWorkspaceLayouts.h"
#include "products/TableLineChartFigure.h"
#include "products/PadRule.h"
#include "std/pin.h"
#include "std/xtime.h"

namespace {

// Constructing this static object is what registers the type as "zek5". Nothing else here refers
// to it, so the name exists only in a program that links this file in.
NodeFactory::Registration<ZEK5> ZEK5_registration("zek5");

constexpr std::uint32_t kZek5Pads = AM335X::kControlModule;

// The board's defaults go in first and the caller's tree is merged last, so a product built on
// this board can bring its own settings through the constructor.
VTree zek5_product_defaults(const VTree& tree) {
  return VTree()
      .set("label", "ZEK5")
      .set("detail", "ZEK5 base board")
      .set("pruss/pru0/install/value", "zek5_pru0")
      .set("pruss/pru1/install/value", "zek5_pru1")
      // The fibre and expansion pins can use these modules.
      .set("timer_7/hidden", "false")
      .set("pwm_0/hidden", "false")
      .set("pwm_1/hidden", "false")
      .set("pwm_2/hidden", "false")
      .set("qep_0/hidden", "false")
      .merge(tree);
}

// Both relays are built from this tree, so a change here reaches the two of them. What differs
// between them is the texts and the GPIO command the constructor passes next to the tree.
VTree zek5_relay(Vertex* board, const char* name, const char* label, const char* detail) {
  return member::tree(board, name, label, detail)
      .set("permit/inverted_output/value", "true")
      .set("automatically_close/permissions", "protected")
      .set("automatically_close/store", "config");
}

// The node's name doubles as its symbol: ft1 gets the symbol "ft1" while its label reads "FT1".
VTree zek5_fibre(Vertex* board, const char* name, const char* label, const char* detail) {
  return member::tree(board, name, label, detail).set("symbol", name);
}

// The expansion pins' PRU bits and the peripheral modes the board shows, with its labels.
VTree zek5_expansion(Vertex* board) {
  VTree tree = member::tree(board, "digital_expansion");
  const char* pins[] = {"d1", "d2", "d3", "d4"};
  // The PRU bits run from 4 to 7 for d1 to d4; d3, for example, has n = 2 and gets 4 + 2 = 6. In
  // the constructor ft2, ft3, fr2 and fr3 take 0 to 3, so the eight indexes do not collide.
  for (int n = 0; n < 4; ++n) tree.set(std::string(pins[n]) + "/pru_gpio_index/value", std::to_string(4 + n));
  struct Shown {
    const char* key;
    const char* label;
  };
  // Each entry shows one mode option, addressed by its path below the expansion node. A null label
  // keeps whatever label the option already has, and a text replaces it. An option that is missing
  // from this list is left with its own hidden setting.
  const Shown shown[] = {{"d1/mode/pwm", "PWM 2 A Output"},
                         {"d1/mode/encoder", "Encoder 0 A Input"},
                         {"d1/mode/capture", nullptr},
                         {"d1/mode/uart_rx", nullptr},
                         {"d1/mode/can_tx", nullptr},
                         {"d2/mode/pwm", "PWM 2 B Output"},
                         {"d2/mode/encoder", "Encoder 0 B Input"},
                         {"d2/mode/uart_tx", nullptr},
                         {"d2/mode/can_rx", nullptr},
                         {"d3/mode/pwm", "PWM 1 A Output"},
                         {"d3/mode/timer", "Timer 7 I/O"},
                         {"d3/mode/encoder", "Encoder 0 Index Input"},
                         {"d3/mode/uart_rx", nullptr},
                         {"d4/mode/pwm", "PWM 1 B Output"},
                         {"d4/mode/uart_tx", nullptr}};
  for (const Shown& option : shown) {
    tree.set(std::string(option.key) + "/hidden", "false");
    if (option.label) tree.set(std::string(option.key) + "/label", option.label);
  }
  return tree;
}

// Fills in the fixed parts of a relay's display line: its short label and its row, given as text.
// The value itself is written later by bindRelayWidget().
VTree zek5_relay_widget(Vertex* board, const char* name, const char* label, const char* row) {
  return member::tree(board, name)
      .set("label_widget/value", label)
      .set("row_widget/value", row)
      .set("hidden", "false");
}

// The offsets count from kZek5Pads, and each listed pad gets the same value. Pads that need
// different values go through the tables of offset and value pairs instead.
void zek5_mux_each(std::initializer_list<std::uint32_t> offsets, std::uint32_t value) {
  for (std::uint32_t offset : offsets) pin::mux(kZek5Pads + offset, value);
}


// Builds a rule with one option. zek5_when("uart_tx", 4, 7) becomes {"uart_tx", 4, nullptr, 0, 7}:
// mode 4 while the owning pin is in uart_tx, mode 7 otherwise. The null pointer leaves the second
// option slot unused.
constexpr PadRule zek5_when(const char* option, unsigned char mode, unsigned char otherwise) {
  return {option, mode, nullptr, 0, otherwise};
}
// With both option slots null only the fallback remains, so the pad has one mode whatever its
// owner selects.
constexpr PadRule zek5_always(unsigned char mode) { return {nullptr, 0, nullptr, 0, mode}; }
// The pads that carry a PWM or encoder signal, or the PRU's output.
constexpr PadRule zek5_or_pru_output(const char* option, unsigned char mode) {
  // Gives three outcomes: zek5_or_pru_output("pwm", 1) means 1 for pwm, 5 for pru_output and 6 for
  // the remaining options.
  return {option, mode, "pru_output", 5, 6};
}

}  // namespace

// Members are constructed in the order the class declares them, not in the order of this list. adc
// must therefore stay declared before the interlocks and dac, which are given parts of it, the
// relay lines before the relays, and each pin before its pads. pad_tree() gets a pointer to member
// because the pad does not exist yet while its own tree is being built. A pin with two pads splits
// its modes between them: uart_tx on ft2 puts ft2_pin_1 in mode 1 and ft2_pin_2 in mode 6.
ZEK5::ZEK5(const VTree& tree)
    : AM335X(zek5_product_defaults(tree)),
      gpio_1_28(gpio_1[28]),
      gpio_1_17(gpio_1[17]),
      relay_a_line(gpio_1[kRelayALine]),
      relay_b_line(gpio_1[kRelayBLine]),
      gpio_1_2(gpio_1[2]),
      gpio_1_3(gpio_1[3]),
      // The general-purpose lines are left to the products built on the board
      // and to its users: a product that binds one claims it.
      gp_line_1(gpio_2.channels[10]),
      gp_line_2(gpio_2.channels[11]),
      gp_line_3(gpio_2.channels[12]),
      gp_line_4(gpio_2.channels[13]),
      gp_line_5(gpio_1.channels[30]),
      gp_line_6(gpio_0.channels[11]),
      gp_line_7(gpio_2.channels[3]),
      gp_line_8(gpio_2.channels[2]),
      gp_line_9(gpio_2.channels[5]),
      gp_line_10(gpio_1.channels[15]),
      gp_line_11(gpio_0.channels[8]),
      gp_line_12(gpio_0.channels[9]),
      gp_line_13(gpio_0.channels[10]),
      gp_line_14(gpio_1.channels[12]),
      gp_line_15(gpio_1.channels[13]),
      gp_line_16(gpio_1.channels[14]),
      gp_lines{&gp_line_1,  &gp_line_2,  &gp_line_3,  &gp_line_4,  &gp_line_5,  &gp_line_6,
               &gp_line_7,  &gp_line_8,  &gp_line_9,  &gp_line_10, &gp_line_11, &gp_line_12,
               &gp_line_13, &gp_line_14, &gp_line_15, &gp_line_16},
      adc(member::tree(this, "adc"), *this),
      data_acquisition_interlock_protected(acquisitionInterlockTree(&PermissionManager::protected_),
                                           [this] { return isAcquisitionActive(); },
                                           InterlockIO::Observed{adc.data_acquisition.active}),
      data_acquisition_interlock_prescription(acquisitionInterlockTree(&PermissionManager::prescription),
                                              [this] { return isAcquisitionActive(); },
                                              InterlockIO::Observed{adc.data_acquisition.active}),
      dac(member::tree(this, "dac"), adc.conversion_frequency),
      high_voltage(member::tree(this, "high_voltage", "High Voltage"), i2c2),
      relay_a(zek5_relay(this, "relay_a", "Relay A", "Dual redundant solid state relay A."), relay_a_line.command),
      relay_b(zek5_relay(this, "relay_b", "Relay B", "Dual redundant solid state relay B."), relay_b_line.command),
      ft1(zek5_fibre(this, "ft1", "FT1", "Fiber optic transmitter 1.")
              .set("mode/uart_tx/hidden", "false")
              .set("mode/pru_output/hidden", "true"),
          gpio_0[5]),
      ft1_pin(pad_tree(*this, ft1, "ft1_pin", 0x44E1095C, &ZEK5::ft1_pin, zek5_when("uart_tx", 4, 7))),
      fr1(zek5_fibre(this, "fr1", "FR1", "Fiber optic receiver 1.")
              .set("mode/uart_rx/hidden", "false")
              .set("mode/pru_input/hidden", "true"),
          gpio_0[4]),
      fr1_pin(pad_tree(*this, fr1, "fr1_pin", 0x44E10958, &ZEK5::fr1_pin, zek5_when("uart_rx", 4, 7))),
      ft2(zek5_fibre(this, "ft2", "FT2", "Fiber optic transmitter 2.")
              .set("pru_gpio_index/value", "0")
              .set("mode/pwm/hidden", "false")
              .set("mode/pwm/label", "PWM 0 A Output")
              .set("mode/uart_tx/hidden", "false"),
          gpio_0[3]),
      ft2_pin_1(pad_tree(*this, ft2, "ft2_pin_1", 0x44E10954, &ZEK5::ft2_pin_1, zek5_when("uart_tx", 1, 7))),
      ft2_pin_2(pad_tree(*this, ft2, "ft2_pin_2", 0x44E10990, &ZEK5::ft2_pin_2, zek5_or_pru_output("pwm", 1))),
      fr2(zek5_fibre(this, "fr2", "FR2", "Fiber optic receiver 2.")
              .set("pru_gpio_index/value", "2")
              .set("mode/uart_rx/hidden", "false"),
          gpio_0[2]),
      fr2_pin_1(pad_tree(*this, fr2, "fr2_pin_1", 0x44E10950, &ZEK5::fr2_pin_1, zek5_when("uart_rx", 1, 7))),
      fr2_pin_2(pad_tree(*this, fr2, "fr2_pin_2", 0x44E10998, &ZEK5::fr2_pin_2, zek5_always(6))),
      ft3(zek5_fibre(this, "ft3", "FT3", "Fiber optic transmitter 3.")
              .set("pru_gpio_index/value", "1")
              .set("mode/pwm/hidden", "false")
              .set("mode/pwm/label", "PWM 0 B Output")
              .set("mode/uart_tx/hidden", "false"),
          gpio_0[31]),
      ft3_pin_1(pad_tree(*this, ft3, "ft3_pin_1", 0x44E10874, &ZEK5::ft3_pin_1, zek5_when("uart_tx", 6, 7))),
      ft3_pin_2(pad_tree(*this, ft3, "ft3_pin_2", 0x44E10994, &ZEK5::ft3_pin_2, zek5_or_pru_output("pwm", 1))),
      fr3(zek5_fibre(this, "fr3", "FR3", "Fiber optic receiver 3.")
              .set("pru_gpio_index/value", "3")
              .set("mode/capture/hidden", "false")
              .set("mode/uart_rx/hidden", "false"),
          gpio_0[30]),
      fr3_pin_1(pad_tree(*this, fr3, "fr3_pin_1", 0x44E10870, &ZEK5::fr3_pin_1, zek5_when("uart_rx", 6, 7))),
      fr3_pin_2(pad_tree(*this, fr3, "fr3_pin_2", 0x44E1099C, &ZEK5::fr3_pin_2, zek5_when("capture", 4, 6))),
      digital_expansion(zek5_expansion(this), gpio_0[22], gpio_0[23], gpio_1[18], gpio_1[19], i2c2),
      d1_gpio(pad_tree(*this, digital_expansion.d1, "d1_gpio", 0x44E10820, &ZEK5::d1_gpio, zek5_when("pwm", 4, 7))),
      d1_aux1(pad_tree(*this, digital_expansion.d1, "d1_aux1", 0x44E10964, &ZEK5::d1_aux1, zek5_when("capture", 0, 7))),
      d1_aux2(pad_tree(*this, digital_expansion.d1, "d1_aux2", 0x44E109A0,
                       &ZEK5::d1_aux2, zek5_or_pru_output("encoder", 1))),
      d1_aux3(pad_tree(*this, digital_expansion.d1, "d1_aux3", 0x44E10980, &ZEK5::d1_aux3, zek5_when("can_tx", 2, 0))),
      d2_gpio(pad_tree(*this, digital_expansion.d2, "d2_gpio", 0x44E10824, &ZEK5::d2_gpio, zek5_when("pwm", 4, 7))),
      d2_aux1(pad_tree(*this, digital_expansion.d2, "d2_aux1", 0x44E109A4,
                       &ZEK5::d2_aux1, zek5_or_pru_output("encoder", 1))),
      d2_aux2(pad_tree(*this, digital_expansion.d2, "d2_aux2", 0x44E10984, &ZEK5::d2_aux2, zek5_when("uart_tx", 0, 2))),
      d3_gpio(pad_tree(*this, digital_expansion.d3, "d3_gpio", 0x44E10848, &ZEK5::d3_gpio, zek5_when("pwm", 4, 7))),
      d3_aux1(pad_tree(*this, digital_expansion.d3, "d3_aux1", 0x44E109B4, &ZEK5::d3_aux1, zek5_when("timer", 4, 7))),
      d3_aux2(pad_tree(*this, digital_expansion.d3, "d3_aux2", 0x44E109A8,
                       &ZEK5::d3_aux2, zek5_or_pru_output("encoder", 1))),
      d3_aux3(pad_tree(*this, digital_expansion.d3, "d3_aux3", 0x44E108C4, &ZEK5::d3_aux3, zek5_always(4))),
      d4_gpio(pad_tree(*this, digital_expansion.d4, "d4_gpio", 0x44E1084C, &ZEK5::d4_gpio, zek5_when("pwm", 4, 7))),
      d4_aux1(pad_tree(*this, digital_expansion.d4, "d4_aux1", 0x44E109AC,
                       &ZEK5::d4_aux1, zek5_when("pru_output", 5, 6))),
      d4_aux2(pad_tree(*this, digital_expansion.d4, "d4_aux2", 0x44E108C0, &ZEK5::d4_aux2, zek5_when("uart_tx", 4, 7))),
      xdisplay(member::tree(this, "xdisplay").set("hidden", "true"), *this),
      relay_a_widget(zek5_relay_widget(this, "relay_a_widget", "RA", "3")),
      relay_b_widget(zek5_relay_widget(this, "relay_b_widget", "RB", "4")),
      control_point_table(member::tree(this, "control_point_table", "Control Points")),
      configuration_window(member::tree(this, "configuration_window", "Device Configuration").set("icon", "cog"),
                           *this),
      analog_input_plot_window(
          member::tree(this, "analog_input_plot_window", "Analog Input Plot").set("icon", "timeline-line-chart"),
          *this),
      table_window(member::tree(this, "table_window", "Table").set("icon", "th"), *this),
      table_line_chart_window(
          member::tree(this, "table_line_chart_window", "Table Line Chart").set("icon", "series-filtered"), *this),
      acquisition_workspace(member::tree(this, "acquisition_workspace", "Acquisition")
                                .set("icon", "series-add")
                                .set("url/value", "/root/config/workspaces/acquisition_workspace.json")
                                .set("enabled/value", "true")) {
  // The frequency is pushed from two events because either can come first: the timer becoming
  // ready or the configured value arriving. Both handlers read the current value, so whichever
  // runs last leaves timer_6 at the right frequency.
  timer_6.get(TimerModule::EVENT_READY).connect([this] { updateConversionClock(); });
  adc.conversion_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updateConversionClock(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

// The body runs before the members are destroyed. Taking the mutex waits for a pulse in progress,
// since the timeout holds it for the whole pulse. Setting gone makes a timeout that gets the lock
// afterwards return without using the board.
ZEK5::~ZEK5() {
  std::lock_guard<std::mutex> lock(pulse_guard_->mutex);
  pulse_guard_->gone = true;
}


// The pointer to member picks the permission policy the interlock belongs to, so both interlocks
// share this one tree. It is called from the constructor's initialiser list. When admin is null
// the tree is built with a null parent, and admin is not dereferenced.
VTree ZEK5::acquisitionInterlockTree(PermissionPolicy PermissionManager::*which) {
  Vertex* permit = admin ? &(admin->permission.*which).write_permit : nullptr;
  return member::tree(permit, "data_acquisition_interlock", "Data Acquisition Interlock",
                      "The Data Acquisition must not be collecting in order to write.");
}

// This is the condition of both interlocks. They are also given the same active node as the one to
// observe, so a change of the node read here has to be made in the constructor too.
bool ZEK5::isAcquisitionActive() const {
  const DigitalIO& active = adc.data_acquisition.active;
  return active.isTrue();
}

void ZEK5::updateConversionClock() { timer_6.setFrequency(adc.conversion_frequency.value.get()); }

// ------------------------------------------------------------------ start

void ZEK5::init1() {
  // The base class goes first. The four mux steps write 35 different pads, none of them twice, so
  // their order among themselves is free. Directions follow, and levels come last. The pads of the
  // fibre and expansion pins appear in none of these steps, as they have pad rules of their own.
  AM335X::init1();
  muxInterfacePins();
  muxControlPins();
  resetPinModes();
  muxPinsGpio();
  enableOutputs();
  resetControlLines();
}

void ZEK5::muxInterfacePins() {
  // Each pair is a pad offset and the value to write: the first entry writes 0x17 to kZek5Pads +
  // 0x82C.
  static constexpr std::uint32_t kTableA[][2] = {{0x82C, 0x17}, {0x884, 0x2E}, {0x828, 0x2F}, {0x898, 0x0A},
                                                 {0x8EC, 0x0D}, {0x8A0, 0x2E}, {0x8A4, 0x2E}, {0x8A8, 0x2E},
                                                 {0x8AC, 0x2E}, {0x878, 0x0F}};
  for (const auto& pad : kTableA) pin::mux(kZek5Pads + pad[0], pad[1]);
}

void ZEK5::muxControlPins() {
  // Same layout as kTableA. None of these five offsets occurs there, so neither table overwrites
  // the other.
  static constexpr std::uint32_t kTableB[][2] = {
      {0x88C, 0x17}, {0x8E0, 0x15}, {0x8E4, 0x15}, {0x8E8, 0x4D}, {0x844, 0x17}};
  for (const auto& pad : kTableB) pin::mux(kZek5Pads + pad[0], pad[1]);
}

void ZEK5::resetPinModes() {
  // The pads of general-purpose lines 1 to 16, in the order of the lines.
  zek5_mux_each({0x8B0, 0x8B4, 0x8B8, 0x8BC, 0x880, 0x8DC, 0x894, 0x890, 0x89C, 0x83C, 0x8D0, 0x8D4, 0x8D8, 0x830,
                 0x834, 0x838},
                0x2F);
  // The pad list, gp_lines and the labels share one order: index 0 is pad 0x8B0, gp_line_1 and
  // "M1", index 15 is pad 0x838, gp_line_16 and "M16". A line moved in one list has to move in the
  // other.
  for (std::size_t n = 0; n < gp_lines.size(); ++n) gp_lines[n]->label.set("M" + std::to_string(n + 1));
  // renderConfigurationHTML() skips hidden lines. A derived product that wants to show one has to
  // clear the flag after this step, or it is set again here.
  for (GPIOModule::Channel* line : gp_lines) line->hidden.set(true);
}

void ZEK5::muxPinsGpio() { zek5_mux_each({0x818, 0x81C, 0x808, 0x80C}, 0x17); }

void ZEK5::enableOutputs() {
  // gpio_0[26] is the one line in this method whose output is switched off. The relay lines become
  // outputs here but get no level in resetControlLines(), since their commands are handed to
  // relay_a and relay_b.
  gpio_0[27].output_enable.value.set(true);
  gpio_1_28.output_enable.value.set(true);
  gpio_0[26].output_enable.value.set(false);
  for (GPIOModule::Channel* channel :
       {&gpio_1_17, &gpio_2[1], &relay_b_line, &relay_a_line, &gpio_1_2, &gpio_1_3, &gpio_3[18], &gpio_3[20]})
    channel->output_enable.value.set(true);
}

void ZEK5::resetControlLines() {
  // Puts gpio_1_28 at false, the level from which pulseControlLine() starts and to which it
  // returns. All four lines were made outputs by enableOutputs() one step earlier.
  gpio_1_28.command.value.set(false);
  gpio_1_17.command.value.set(true);
  gpio_1_3.command.value.set(false);
  gpio_1_2.command.value.set(false);
}

void ZEK5::onInitialized() {
  bindRelayWidget(relay_a, relay_a_widget);
  bindRelayWidget(relay_b, relay_b_widget);
  // The timeout may fire after the board is gone, so it carries a weak pointer beside this. If
  // lock() succeeds, the shared pointer keeps the mutex alive while it is in use, and gone, read
  // under that mutex, tells whether destruction has begun. Only then is this used.
  std::weak_ptr<PulseGuard> guard = pulse_guard_;
  setTimeout(kPulseDelayMs, [this, guard] {
    const std::shared_ptr<PulseGuard> held = guard.lock();
    if (!held) return;
    std::lock_guard<std::mutex> lock(held->mutex);
    if (!held->gone) pulseControlLine();
  });
}

void ZEK5::bindRelayWidget(Relay& relay, XDisplayWidget& widget) {
  // The lambda is connected below and outlives this call, so it may capture only things that live
  // as long as the board, here the relay and the widget. An unset widget is written in any case; a
  // text that is already shown is not set again.
  auto show = [&relay, &widget] {
    const std::string text = relay.state.value.get();
    if (widget.value_widget.value.isUnset() || widget.value_widget.value.get() != text)
      widget.value_widget.value.set(text);
  };
  // The signal reports later changes only, so the present state is shown once by hand.
  show();
  relay.state.value.get(EVENT_VALUE_CHANGED).connect(show);
}

// Blocks the calling thread for kPulseWidthMs between the two writes. The caller holds the guard's
// mutex throughout, which keeps the board alive until the line is back at false.
void ZEK5::pulseControlLine() {
  gpio_1_28.command.value.set(true);
  xtime::sleep_ms(kPulseWidthMs);
  gpio_1_28.command.value.set(false);
}

// ------------------------------------------------------------------ pages

HTML& ZEK5::renderChildHTML(HTML& element) const {
  // The plot makes the element it is given its figure: it gets one of its own.
  adc.renderPlot(element.addChild("figure"));
  return element;
}

// The hidden flags are read on each rendering, so high_voltage, dac and the general-purpose lines
// appear or vanish with the next page. Receivers and transmitters sit in two columns of one row.
HTML& ZEK5::renderConfigurationHTML(HTML& element) const {
  adc.renderSamplingSummary(element);
  adc.renderScaleCorrection(element);
  adc.offset_correction.renderDetailsHTML(element);
  adc.integrator.renderDetailsHTML(element);
  adc.data_acquisition.renderDetailsHTML(element);
  element.addHr();
  if (!high_voltage.hidden.get()) high_voltage.renderDetailsHTML(element);
  if (!dac.hidden.get()) dac.renderDetailsHTML(element);

  HTML& digital = element.addSection("", "Digital Inputs and Outputs", "segmented-control");
  HTML& row = digital.addRow("gaps");
  HTML& receivers = row.addColumn("gaps width-half-fill");
  // The casts give the braced list a single element type, so the pins are rendered through their
  // common base.
  for (const Node* pin : {static_cast<const Node*>(&fr1), static_cast<const Node*>(&fr2), static_cast<const Node*>(&fr3)})
    pin->renderDetailsHTML(receivers);
  HTML& transmitters = row.addColumn("gaps width-half-fill");
  for (const Node* pin : {static_cast<const Node*>(&ft1), static_cast<const Node*>(&ft2), static_cast<const Node*>(&ft3)})
    pin->renderDetailsHTML(transmitters);
  // The lines stay hidden unless a derived product uses them.
  for (const GPIOModule::Channel* line : gp_lines)
    if (!line->hidden.get()) line->renderDetailsHTML(digital);
  digital_expansion.renderContentHTML(digital);
  renderDigitalModulesHTML(digital);

  relay_a.renderDetailsHTML(element);
  relay_b.renderDetailsHTML(element);
  return element;
}

HTML& ZEK5::renderValueHTML(HTML& element) const {
  // Hidden channels are left out, and the others come ahead of the base class's own values.
  for (const AnalogInIO& channel : adc.channels)
    if (!channel.hidden.get()) channel.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  return AM335X::renderValueHTML(element);
}

HTML& ZEK5::renderLinksHTML(HTML& element) const {
  // The div's path is the board's path with "/plot" appended. renderChildHTML() fills it, so this
  // page and AnalogInputPlotWindow show the same figure.
  HTML& plot = element.addDiv("");
  plot.setAttribute("path", getPath() + "/plot")
      .setAttribute("icon", "timeline-line-chart")
      .setAttribute("label", "Time Series Plot");
  renderChildHTML(plot);
  renderTablesHTML(element);
  return AM335X::renderLinksHTML(element);
}

void ZEK5::createDefaultWorkspace() {
  // The base class runs first; the layout helper then works on both workspaces and the four
  // windows of this board.
  AM335X::createDefaultWorkspace();
  board_layouts::set_defaults(home_workspace, acquisition_workspace, analog_input_plot_window, table_line_chart_window,
                              table_window, configuration_window);
}

// ------------------------------------------------------------------ windows

HTML& ZEK5::ConfigurationWindow::renderWindowHTML(HTML& element) const {
  // The outer column has the full height of the window and the scroll class, so a long
  // configuration scrolls inside it. The inner column adds the padding and takes the content.
  HTML& outer = element.addColumn("gaps");
  outer.addClass("scroll full-width");
  outer.setAttribute("style", "height: 100%;");
  node().renderConfigurationHTML(outer.addColumn("gaps padding-05"));
  return element;
}

// renderChildHTML() adds a figure of its own below the element, so the window's element remains a
// plain container.
HTML& ZEK5::AnalogInputPlotWindow::renderWindowHTML(HTML& element) const { return node().renderChildHTML(element); }

HTML& ZEK5::TableWindow::renderWindowHTML(HTML& element) const { return node().renderTableSourcesHTML(element); }

HTML& ZEK5::TableLineChart::renderWindowHTML(HTML& element) const {
  return table_line_chart::render_figure(element, *this);
}
