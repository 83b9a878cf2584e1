#include "products/NW5.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/FigureSettings.h"
#include "formats/HTML.h"
#include "products/PadRule.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<NW5> NW5_registration("nw5");

VTree nw5_product_defaults(const VTree& tree) {
  return VTree()
      .set("label", "NW5")
      .set("detail", "Unipolar/Bipolar Programmable Input PulSAR\u00ae ADC")
      .set("pruss/pru0/install/value", "nw5_pru0")
      .set("pruss/pru1/install/value", "nw5_pru1")
      .merge(tree);
}

constexpr PadRule nw5_when(const char* option, unsigned char mode, unsigned char otherwise) {
  return {option, mode, nullptr, 0, otherwise};
}
constexpr PadRule nw5_always(unsigned char mode) { return {nullptr, 0, nullptr, 0, mode}; }

VTree nw5_expansion(Vertex* board) {
  VTree tree = member::tree(board, "digital_expansion");
  const char* const pins[] = {"d1", "d2", "d3", "d4"};
  const int pru_bits[] = {4, 5, 6, 14};
  for (unsigned i = 0; i < 4; ++i) tree.set(std::string(pins[i]) + "/pru_gpio_index/value", std::to_string(pru_bits[i]));
  for (const char* mode : {"d1/mode/pwm", "d1/mode/encoder", "d1/mode/capture", "d1/mode/uart_rx", "d1/mode/can_rx",
                           "d2/mode/pwm", "d2/mode/encoder", "d2/mode/timer", "d2/mode/uart_tx", "d2/mode/can_tx",
                           "d3/mode/pwm", "d3/mode/encoder", "d3/mode/timer", "d4/mode/pwm", "d4/mode/encoder",
                           "d4/mode/timer"})
    tree.set(std::string(mode) + "/hidden", "false");
  return tree;
}

void nw5_mux_each(std::initializer_list<std::uint32_t> registers, std::uint32_t value) {
  for (std::uint32_t physical : registers) pin::mux(physical, value);
}

}  // namespace

NW5::NW5(const VTree& tree)
    : AM335X(nw5_product_defaults(tree)),
      enable_line_1(gpio_1[4]),
      enable_line_2(gpio_1[5]),
      enable_line_3(gpio_2[1]),
      range_line_0(gpio_1[kRangeLines[0]]),
      range_line_1(gpio_1[kRangeLines[1]]),
      range_line_2(gpio_1[kRangeLines[2]]),
      address_input_3(gpio_1[7]),
      address_input_2(gpio_1[6]),
      address_input_1(gpio_1[3]),
      address_input_0(gpio_1[2]),
      address_inputs{&address_input_0, &address_input_1, &address_input_2, &address_input_3},
      adc(member::tree(this, "adc").set("data_acquisition/label", "NW5 Data Acquisition")),
      calibration(member::tree(this, "calibration", "High Current Calibration"), *this),
      gate_in(member::tree(this, "gate_in", "Gate In"), gpio_0[26]),
      uart_address(member::tree(this, "uart_address", "UART Address").set("value", "0").set("readonly", "true")),
      loop(member::tree(this, "loop", "Fiber Loop")),
      high_voltage(member::tree(this, "high_voltage", "High Voltage")
                       .set("monitor_voltage_external_installed/value", "false")
                       .set("monitor_voltage_internal/color", "red"),
                   i2c1),
      ft(member::tree(this, "ft", "FT", "Fiber optic transmitter.")
             .set("symbol", "ft")
             .set("mode/uart_tx/hidden", "false")
             .set("mode/timer/hidden", "false")
             .set("mode/timer/label", "Timer 7 I/O")
             .set("mode/pwm/hidden", "false")
             .set("mode/pwm/label", "PWM 2 A Output")
             .set("mode/pru_output/hidden", "false"),
         gpio_3[21]),
      ft_pin_1(pad_tree(*this, ft, "ft_pin_1", 0x44E10894, &NW5::ft_pin_1, nw5_when("timer", 2, 7))),
      ft_pin_2(pad_tree(*this, ft, "ft_pin_2", 0x44E10820, &NW5::ft_pin_2, nw5_when("pwm", 4, 7))),
      ft_pin_3(pad_tree(*this, ft, "ft_pin_3", 0x44E10984, &NW5::ft_pin_3, nw5_always(7))),
      ft_pin_4(pad_tree(*this, ft, "ft_pin_4", 0x44E109AC, &NW5::ft_pin_4, nw5_when("pru_output", 5, 7))),
      fr(member::tree(this, "fr", "FR", "Fiber optic receiver.")
             .set("symbol", "fr")
             .set("mode/uart_rx/hidden", "false")
             .set("mode/encoder/hidden", "false")
             .set("mode/encoder/label", "Encoder 1 A Input")
             .set("mode/pru_input/hidden", "false"),
         gpio_1[15]),
      fr_pin_1(pad_tree(*this, fr, "fr_pin_1", 0x44E10980, &NW5::fr_pin_1, nw5_always(7))),
      fr_pin_2(pad_tree(*this, fr, "fr_pin_2", 0x44E1083C, &NW5::fr_pin_2, nw5_when("pru_input", 6, 7))),
      fr_pin_3(pad_tree(*this, fr, "fr_pin_3", 0x44E108D0, &NW5::fr_pin_3, nw5_when("encoder", 2, 7))),
      digital_expansion(nw5_expansion(this), gpio_0[13], gpio_0[12], gpio_1[18], gpio_1[19], i2c1),
      expansion_pins{&digital_expansion.d1, &digital_expansion.d2, &digital_expansion.d3, &digital_expansion.d4},
      d1_gpio(pad_tree(*this, digital_expansion.d1, "d1_gpio", 0x44E1097C, &NW5::d1_gpio, nw5_when("can_rx", 2, 7))),
      d1_aux1(pad_tree(*this, digital_expansion.d1, "d1_aux1", 0x44E10950, &NW5::d1_aux1, nw5_when("pwm", 3, 1))),
      d1_aux2(pad_tree(*this, digital_expansion.d1, "d1_aux2", 0x44E10964, &NW5::d1_aux2, nw5_when("capture", 0, 7))),
      d1_aux3(pad_tree(*this, digital_expansion.d1, "d1_aux3", 0x44E109A0, &NW5::d1_aux3,
                       {"encoder", 1, "pru_output", 5, 6})),
      d2_gpio(pad_tree(*this, digital_expansion.d2, "d2_gpio", 0x44E10978, &NW5::d2_gpio, nw5_when("can_tx", 2, 7))),
      d2_aux1(pad_tree(*this, digital_expansion.d2, "d2_aux1", 0x44E10954, &NW5::d2_aux1, nw5_when("pwm", 3, 1))),
      d2_aux2(pad_tree(*this, digital_expansion.d2, "d2_aux2", 0x44E1089C, &NW5::d2_aux2, nw5_when("timer", 2, 7))),
      d2_aux3(pad_tree(*this, digital_expansion.d2, "d2_aux3", 0x44E109A4, &NW5::d2_aux3,
                       {"encoder", 1, "pru_output", 5, 6})),
      d3_gpio(pad_tree(*this, digital_expansion.d3, "d3_gpio", 0x44E10848, &NW5::d3_gpio, nw5_when("pwm", 6, 7))),
      d3_aux1(pad_tree(*this, digital_expansion.d3, "d3_aux1", 0x44E10830, &NW5::d3_aux1, nw5_when("encoder", 4, 7))),
      d3_aux2(pad_tree(*this, digital_expansion.d3, "d3_aux2", 0x44E109B4, &NW5::d3_aux2, nw5_when("timer", 4, 7))),
      d3_aux3(pad_tree(*this, digital_expansion.d3, "d3_aux3", 0x44E109A8, &NW5::d3_aux3,
                       nw5_when("pru_output", 5, 6))),
      d4_gpio(pad_tree(*this, digital_expansion.d4, "d4_gpio", 0x44E1084C, &NW5::d4_gpio, nw5_when("pwm", 6, 7))),
      d4_aux1(pad_tree(*this, digital_expansion.d4, "d4_aux1", 0x44E10898, &NW5::d4_aux1, nw5_when("timer", 2, 7))),
      d4_aux2(pad_tree(*this, digital_expansion.d4, "d4_aux2", 0x44E10834, &NW5::d4_aux2, nw5_when("encoder", 4, 7))),
      d4_aux3(pad_tree(*this, digital_expansion.d4, "d4_aux3", 0x44E10838, &NW5::d4_aux3, nw5_always(6))) {
  pruss.get(RegisterComponent::EVENT_REGISTERS_MAPPED).connect([this] { setupRings(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

NW5::~NW5() = default;

int NW5::inputAddress() {
  int address = 0;
  for (unsigned bit = 0; bit < 4; ++bit) {
    const DigitalIO& line = addressInput(bit).readback;
    // Active low: an unread line counts as low, as the board reads a
    // floating input.
    if (line.value.isUnset() || !line.value.get()) address |= 1 << bit;
  }
  return address;
}

void NW5::updateAddress() {
  const auto address = static_cast<unsigned char>(inputAddress());
  if (uart_address.value.isUnset() || uart_address.value.get() != address) uart_address.value.set(address);
}

void NW5::setupRings() {
  if (!pruss.isSharedRAMMapped()) return;
  if (loop.pru_index.value.isUnset() || loop.pru_index.value.get() != 0) loop.pru_index.value.set(0);
  FiberLoop* const loops[] = {&loop};
  FiberLoop::attachRings(pruss.shared_ram.load(std::memory_order_acquire) + kRingBlock, loops);
}

// ------------------------------------------------------------------ start

void NW5::init1() {
  AM335X::init1();
  muxBoardPins();
  setLineDirections();
  for (GPIOModule::Channel* line : {&enable_line_2, &enable_line_1, &enable_line_3}) line->command.value.set(true);
}

void NW5::muxBoardPins() {
  // In the pad format: 0x2E mode 6 and 0x2F mode 7, receiver on, no pull;
  // 0x2A mode 2; 0x0D mode 5, no pull; 0x4D mode 5, slow slew; 0x36 mode 6
  // and 0x37 mode 7, receiver on, pull-up; 0x15 mode 5, pull-up.
  nw5_mux_each({0x44E108A0, 0x44E108A4, 0x44E108A8, 0x44E108AC, 0x44E108B0, 0x44E108B4, 0x44E108B8, 0x44E108BC},
               0x2E);
  static constexpr std::uint32_t kSingles[][2] = {
      {0x44E10890, 0x2A}, {0x44E10884, 0x2E}, {0x44E10810, 0x2F}, {0x44E10814, 0x2F}, {0x44E1088C, 0x2F},
      {0x44E108E0, 0x0D}, {0x44E108E8, 0x0D}, {0x44E108EC, 0x2E}, {0x44E108E4, 0x0D}, {0x44E1082C, 0x2F},
      {0x44E10828, 0x2F}, {0x44E10804, 0x2F}, {0x44E10800, 0x2F}, {0x44E1087C, 0x2F}, {0x44E10990, 0x4D},
      {0x44E10998, 0x0D}, {0x44E10994, 0x36}, {0x44E1099C, 0x15}, {0x44E108C0, 0x2F}, {0x44E1081C, 0x37},
      {0x44E10818, 0x37}, {0x44E1080C, 0x37}, {0x44E10808, 0x37}};
  for (const auto& pad : kSingles) pin::mux(pad[0], pad[1]);
  nw5_mux_each({0x44E10894, 0x44E10820, 0x44E10984, 0x44E109A4, 0x44E1083C, 0x44E108D0, 0x44E10980}, 0x2F);
}

void NW5::setLineDirections() {
  const std::pair<GPIOModule::Channel*, bool> directions[] = {
      {&enable_line_1, true},  {&enable_line_2, true},    {&enable_line_3, true},    {&range_line_0, true},
      {&range_line_1, true},   {&range_line_2, true},     {&gpio_1[31], true},       {&gpio_2[2], true},
      {&gpio_0[26], false},    {&gpio_1[17], true},       {&address_input_3, false}, {&address_input_2, false},
      {&address_input_1, false}, {&address_input_0, false}};
  for (const auto& [line, output] : directions) line->output_enable.value.set(output);
}

void NW5::onInitialized() {
  addRoutine(kReceivePeriodMs, [this] { loop.receive(); }, kReceivePriority);
  // The fibre pins serve the loop's serial line whatever the configuration chose.
  if (ft.mode.value.isUnset() || ft.mode.value.get() != "uart_tx") ft.mode.value.set("uart_tx");
  if (fr.mode.value.isUnset() || fr.mode.value.get() != "uart_rx") fr.mode.value.set("uart_rx");
  updateAddress();
  for (GPIOModule::Channel* line : address_inputs)
    line->readback.get(EVENT_VALUE_CHANGED).connect([this] { updateAddress(); });
}

// ------------------------------------------------------------------ pages

HTML& NW5::renderValueHTML(HTML& element) const {
  adc.range.renderPreviewHTML(element).addClass("bp5-inline");
  adc.adc_unit.renderPreviewHTML(element).addClass("bp5-inline");
  adc.channels1.renderPreviewHTML(element).addClass("bp5-inline");
  return AM335X::renderValueHTML(element);
}

HTML& NW5::renderConfigurationHTML(HTML& element) const {
  adc.renderPlotArea(element);
  adc.channels1.zero_offset.renderDetailsHTML(element);
  adc.channels1.integrator.renderDetailsHTML(element);
  renderChildHTML(element);
  high_voltage.renderDetailsHTML(element);
  HTML& digital = element.addSection("", "Digital Inputs and Outputs", "segmented-control");
  HTML& row = digital.addRow("gaps");
  fr.renderDetailsHTML(row.addColumn("gaps width-half-fill"));
  ft.renderDetailsHTML(row.addColumn("gaps width-half-fill"));
  digital_expansion.renderContentHTML(digital);
  return element;
}

HTML& NW5::renderChildHTML(HTML& element) const {
  adc.data_acquisition.renderDetailsHTML(element);
  return element;
}

HTML& NW5::renderLinksHTML(HTML& element) const {
  HTML& plot = element.addDiv("");
  plot.setAttribute("path", getPath() + "/plot")
      .setAttribute("icon", "timeline-line-chart")
      .setAttribute("label", "Time Series Plot");
  renderChartHTML(plot);
  return Device::renderLinksHTML(element);
}

HTML& NW5::renderChartHTML(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("class", "column grow-1").setAttribute("style", "width: inherit; height: 100%;");
  FigureSettings{.right_label = "Input Current", .right_mode = "fit"}.apply(figure);
  figure.setAttribute("tooltip-data-path", adc.figure_tooltip.getPath());
  adc.channels1.renderDataSourceHTML(figure, true);
  return element;
}
