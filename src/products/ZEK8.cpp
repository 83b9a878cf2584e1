/*
 * Describes a board built on the AM572X base: its default tree, its windows, its expansion pins
 * and fibre ports, and the pad settings that go with them. A port can be wired to several pads of
 * the processor, so each pad gets a PadRule that picks its mux mode from the mode chosen for the
 * port. At start, init1() lets the base initialize, sets the fixed pads and then enables five
 * outputs. Once the node is initialized, a periodic routine reads the GPIO banks.
 */
#include "products/ZEK8.h"

#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "products/PadRule.h"
#include "std/pin.h"

namespace {

// Constructed during static initialization, which makes the product available under the name
// "zek8" without any call from elsewhere.
NodeFactory::Registration<ZEK8> ZEK8_registration("zek8");

// Its result is the argument of the base constructor, so it runs before any part of the board
// exists and must work from the given tree alone.
VTree zek8_product_defaults(const VTree& tree) {
  return VTree()
      .set("label", "ZEK8")
      .set("detail", "ZEK8 Demonstration")
      .set("pruss_1/pru0/install/value", "zek8_pru1_0")
      .set("pruss_1/pru1/install/value", "zek8_pru1_1")
      .set("pruss_2/pru0/install/value", "zek8_pru2_0")
      .set("pruss_2/pru1/install/value", "zek8_pru2_1")
      .merge(tree);
}

VTree zek8_window(Vertex* board, const char* name, const char* label, const char* icon) {
  return member::tree(board, name, label).set("icon", icon);
}

// The expansion pins' PRU bits and the peripheral modes the board shows, with its labels.
VTree zek8_expansion(Vertex* board) {
  // Each table row gives a pin its PRU bit and makes the modes it supports visible. For d1 this
  // sets "d1/pru_gpio_index/value" to 7 and clears the hidden flag of "d1/mode/pwm" and
  // "d1/mode/uart_rx". The uart column is part of the path, so it must match the name of a mode
  // exactly.
  VTree tree = member::tree(board, "digital_expansion");
  struct Pin {
    const char* name;
    const char* pru_gpio_index;
    const char* pwm_label;
    const char* uart;
  };
  const Pin pins[] = {{"d1", "7", "PWM 3 A Output", "uart_rx"},
                      {"d2", "8", "PWM 3 B Output", "uart_tx"},
                      {"d3", "18", "PWM 2 A Output", "uart_rx"},
                      {"d4", "17", "PWM 2 B Output", "uart_tx"}};
  for (const Pin& pin : pins) {
    const std::string at(pin.name);
    tree.set(at + "/pru_gpio_index/value", pin.pru_gpio_index)
        .set(at + "/mode/pwm/hidden", "false")
        .set(at + "/mode/pwm/label", pin.pwm_label)
        .set(at + "/mode/" + pin.uart + "/hidden", "false");
  }
  return tree;
}

// The name doubles as the symbol. The modes a port offers are not set here, because they differ
// from port to port; the constructor adds them to the returned tree.
VTree zek8_fibre(Vertex* board, const char* name, const char* label, const char* detail, const char* pru_gpio_index) {
  return member::tree(board, name, label, detail).set("symbol", name).set("pru_gpio_index/value", pru_gpio_index);
}

// The AM572x pad modes the rules fall back to.
constexpr unsigned char kGpio = 14;

// One option gives one mode, and anything else gives the fallback. The fallback is GPIO unless
// stated: zek8_when("pru_input", 12) yields 12 or 14, while zek8_when("uart_rx", 2, 10) yields 2
// or 10.
constexpr PadRule zek8_when(const char* option, unsigned char mode, unsigned char otherwise = kGpio) {
  return {option, mode, nullptr, 0, otherwise};
}
// For a pad that serves two functions of its port. ft3_aux1 takes mode 2 for uart_tx, mode 13 for
// pru_output and 14 for the rest.
constexpr PadRule zek8_either(const char* first, unsigned char first_mode, const char* second,
                              unsigned char second_mode) {
  return {first, first_mode, second, second_mode, kGpio};
}
// Names no option, so nothing can match and the fallback is the mode in every case.
constexpr PadRule zek8_always(unsigned char mode) { return {nullptr, 0, nullptr, 0, mode}; }

}  // namespace

// The short names d1 to d4 and the gpio_x_y members refer to objects held elsewhere in the board,
// so digital_expansion has to be initialized before the pins taken from it, and each port before
// its pads. C++ does this in the order of declaration in the class, not in the order written here.
// The rules of a port's pads belong together: with d3 set to pwm, d3_aux1 takes mode 10 while
// d3_gpio and d3_aux2 fall back to 14, so only one of the three pads carries a function.
ZEK8::ZEK8(const VTree& tree)
    : AM572X(zek8_product_defaults(tree)),
      gpio_4_3(gpio_4[3]),
      gpio_5_4(gpio_5[4]),
      gpio_5_1(gpio_5[1]),
      gpio_5_5(gpio_5[5]),
      gpio_5_0(gpio_5[0]),
      gaussian_enabled(member::tree(this, "gaussian_enabled", "Gaussian Fit Enabled")
                           .set("store", "config")
                           .set("value", "true")),
      table_window(zek8_window(this, "table_window", "Table", "th"), *this),
      table_line_chart_window(zek8_window(this, "table_line_chart_window", "Table Line Chart", "series-filtered"),
                              *this),
      configuration_window(zek8_window(this, "configuration_window", "Device Configuration", "cog"), *this),
      analog_input_plot_window(
          zek8_window(this, "analog_input_plot_window", "Analog Input Plot", "timeline-line-chart"), *this),
      digital_expansion(zek8_expansion(this), gpio_8[10], gpio_8[11], gpio_8[21], gpio_8[20], i2c2),
      d1(digital_expansion.d1),
      d2(digital_expansion.d2),
      d3(digital_expansion.d3),
      d4(digital_expansion.d4),
      d1_gpio(pad_tree(*this, d1, "d1_gpio", 0x4A003604, &ZEK8::d1_gpio, zek8_when("pru_input", 12))),
      d1_aux1(pad_tree(*this, d1, "d1_aux1", 0x4A003794, &ZEK8::d1_aux1, zek8_when("uart_rx", 2, 10))),
      d2_gpio(pad_tree(*this, d2, "d2_gpio", 0x4A003608, &ZEK8::d2_gpio, zek8_when("pru_output", 13))),
      d2_aux1(pad_tree(*this, d2, "d2_aux1", 0x4A003798, &ZEK8::d2_aux1, zek8_when("uart_tx", 2, 10))),
      d3_gpio(pad_tree(*this, d3, "d3_gpio", 0x4A003630, &ZEK8::d3_gpio, zek8_when("pru_input", 12))),
      d3_aux1(pad_tree(*this, d3, "d3_aux1", 0x4A003774, &ZEK8::d3_aux1, zek8_when("pwm", 10))),
      d3_aux2(pad_tree(*this, d3, "d3_aux2", 0x4A003450, &ZEK8::d3_aux2, zek8_when("uart_rx", 8))),
      d4_gpio(pad_tree(*this, d4, "d4_gpio", 0x4A00362C, &ZEK8::d4_gpio, zek8_when("pru_output", 13))),
      d4_aux1(pad_tree(*this, d4, "d4_aux1", 0x4A003778, &ZEK8::d4_aux1, zek8_when("pwm", 10))),
      d4_aux2(pad_tree(*this, d4, "d4_aux2", 0x4A003454, &ZEK8::d4_aux2, zek8_when("uart_tx", 8))),
      ft1(zek8_fibre(this, "ft1", "FT1", "Fiber optic transmitter 1.", "11")
              .set("mode/uart_tx/hidden", "false")
              .set("mode/pru_output/hidden", "false"),
          gpio_8[14]),
      ft1_gpio(pad_tree(*this, ft1, "ft1_gpio", 0x4A003614, &ZEK8::ft1_gpio, zek8_when("pru_output", 13))),
      ft1_aux(pad_tree(*this, ft1, "ft1_aux", 0x4A003620, &ZEK8::ft1_aux, zek8_always(2))),
      fr1(zek8_fibre(this, "fr1", "FR1", "Fiber optic receiver 1.", "10")
              .set("mode/uart_rx/hidden", "false")
              .set("mode/pru_input/hidden", "false"),
          gpio_8[13]),
      fr1_gpio(pad_tree(*this, fr1, "fr1_gpio", 0x4A003610, &ZEK8::fr1_gpio, zek8_when("pru_input", 12))),
      fr1_aux(pad_tree(*this, fr1, "fr1_aux", 0x4A00361C, &ZEK8::fr1_aux, zek8_always(2))),
      ft2(zek8_fibre(this, "ft2", "FT2", "Fiber optic transmitter 2.", "2")
              .set("mode/pru_output/hidden", "false")
              .set("mode/pwm/hidden", "false")
              .set("mode/pwm/label", "PWM 1 B Output")
              .set("mode/uart_tx/hidden", "false"),
          gpio_8[5]),
      ft2_gpio(pad_tree(*this, ft2, "ft2_gpio", 0x4A0035F0, &ZEK8::ft2_gpio, zek8_when("pru_output", 13))),
      ft2_aux1(pad_tree(*this, ft2, "ft2_aux1", 0x4A0034F8, &ZEK8::ft2_aux1, zek8_when("pwm", 10))),
      ft2_aux2(pad_tree(*this, ft2, "ft2_aux2", 0x4A003738, &ZEK8::ft2_aux2, zek8_when("uart_tx", 3))),
      fr2(zek8_fibre(this, "fr2", "FR2", "Fiber optic receiver 2.", "3")
              .set("mode/pru_input/hidden", "false")
              .set("mode/uart_rx/hidden", "false"),
          gpio_8[6]),
      fr2_gpio(pad_tree(*this, fr2, "fr2_gpio", 0x4A0035F4, &ZEK8::fr2_gpio, zek8_when("pru_input", 12))),
      fr2_aux1(pad_tree(*this, fr2, "fr2_aux1", 0x4A003734, &ZEK8::fr2_aux1, zek8_when("uart_rx", 3))),
      fr2_aux2(pad_tree(*this, fr2, "fr2_aux2", 0x4A0034F4, &ZEK8::fr2_aux2, zek8_when("uart_rx", 5))),
      ft3(zek8_fibre(this, "ft3", "FT3", "Fiber optic transmitter 3.", "5")
              .set("mode/pru_output/hidden", "false")
              .set("mode/pwm/hidden", "false")
              .set("mode/pwm/label", "PWM 1 A Output")
              .set("mode/uart_tx/hidden", "false"),
          gpio_7[0]),
      ft3_aux1(pad_tree(*this, ft3, "ft3_aux1", 0x4A003788,
                        &ZEK8::ft3_aux1, zek8_either("uart_tx", 2, "pru_output", 13))),
      ft3_aux_2(pad_tree(*this, ft3, "ft3_aux_2", 0x4A003564, &ZEK8::ft3_aux_2, zek8_when("pwm", 10))),
      fr3(zek8_fibre(this, "fr3", "FR3", "Fiber optic receiver 3.", "4").set("mode/uart_rx/hidden", "false"),
          gpio_6[31]),
      fr3_aux(pad_tree(*this, fr3, "fr3_aux", 0x4A003784, &ZEK8::fr3_aux, zek8_either("uart_rx", 2, "pru_input", 12))) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

ZEK8::~ZEK8() = default;


// ------------------------------------------------------------------ start

void ZEK8::init1() {
  // The base goes first. The pads are then set before the outputs are enabled, so that the
  // channels are not switched to output while the fixed pads still have their earlier setting.
  AM572X::init1();
  configurePins();
  enableOutputs();
}

void ZEK8::configurePins() {
  // These pads do not depend on any port's mode, so they have no rule and are written once with
  // the same word. A pad that has a PadRule should not be listed here too, or two places would
  // write to it.
  static constexpr std::uint32_t kFixedPads[] = {
      0x4A003514, 0x4A003518, 0x4A003544, 0x4A003548, 0x4A00354C, 0x4A003550, 0x4A00379C, 0x4A0037A0, 0x4A003478,
      0x4A00347C, 0x4A0035F8, 0x4A003634, 0x4A0035CC, 0x4A003638, 0x4A003568, 0x4A0035E4, 0x4A003460, 0x4A0036E8,
      0x4A003694, 0x4A0036B4, 0x4A0036B8, 0x4A0036E4, 0x4A0035D8, 0x4A003648, 0x4A00364C};
  for (std::uint32_t address : kFixedPads) pin::mux(address, kFixedPadWord);
}

void ZEK8::enableOutputs() {
  // Sets the direction only. The levels come from the command values, which resetOutputs() sets.
  for (GPIOModule::Channel* channel : {&gpio_4_3, &gpio_5_4, &gpio_5_1, &gpio_5_5, &gpio_5_0})
    channel->output_enable.value.set(true);
}

void ZEK8::resetOutputs() {
  // gpio_4_3 is the exception that goes to true; the other four outputs go to false. Putting it
  // into the loop would invert its reset level.
  gpio_4_3.command.value.set(true);
  for (GPIOModule::Channel* channel : {&gpio_5_4, &gpio_5_1, &gpio_5_0, &gpio_5_5}) channel->command.value.set(false);
}

void ZEK8::onInitialized() {
  // Registered from the initialized event that the constructor connects, not from the constructor
  // itself. The routine captures this and reads the eight banks one after another in each period,
  // so the channel values are at most about one period old while it runs on time.
  addRoutine(
      kGpioReadPeriodMs,
      [this] {
        for (GPIOModule* bank : {&gpio_1, &gpio_2, &gpio_3, &gpio_4, &gpio_5, &gpio_6, &gpio_7, &gpio_8})
          bank->readChannels();
      },
      kGpioReadPriority);
}

// Reflects the stored configuration value, which the constructor's tree sets to true by default.
bool ZEK8::isGaussianFitEnabled() const { return gaussian_enabled.isTrue(); }

// Adds nothing and hands the element back, so calls on the result can still be chained.
HTML& ZEK8::renderValueHTML(HTML& element) const { return element; }
HTML& ZEK8::renderLinksHTML(HTML& element) const { return element; }
HTML& ZEK8::renderConfigurationHTML(HTML& element) const { return element; }
void ZEK8::createDefaultWorkspace() {}

HTML& ZEK8::renderTableHTML(HTML& element) const { return element; }
HTML& ZEK8::renderChartHTML(HTML& element) const { return element; }
HTML& ZEK8::renderPlotHTML(HTML& element) const { return element; }
void ZEK8::startAcquisition() {}
void ZEK8::stopAcquisition() {}
