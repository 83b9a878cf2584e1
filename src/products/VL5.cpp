#include "products/VL5.h"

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

NodeFactory::Registration<VL5> VL5_registration("vl5");

VTree vl5_defaults(const VTree& tree) {
  return VTree()
      .set("label", "VL5")
      .set("detail", "Simultaneous Sampling ADC")
      .set("pruss/pru1/install/value", "vl5_pru1")
      .set("pruss/pru0/install/value", "vl5_pru0")
      .merge(tree);
}

// A mode option of a pin: its name and, when the product names it, its label.
struct Vl5Mode {
  const char* name;
  const char* label = nullptr;
};

// A digital pin's tree: named, labelled and an expression symbol of its own
// name, with the modes the product shows and hides (the others keep the
// pin's defaults) and, where the PRU firmware carries it, its PRU bit.
VTree vl5_pin(Vertex* product, const char* name, const char* label, std::initializer_list<Vl5Mode> shown,
              std::initializer_list<const char*> hidden, int pru_gpio_index = -1) {
  VTree tree = member::tree(product, name, label).set("symbol", name);
  for (const Vl5Mode& mode : shown) {
    const std::string key = std::string("mode/") + mode.name;
    tree.set(key + "/hidden", "false");
    if (mode.label) tree.set(key + "/label", mode.label);
  }
  for (const char* mode : hidden) tree.set(std::string("mode/") + mode + "/hidden", "true");
  if (pru_gpio_index >= 0) tree.set("pru_gpio_index/value", std::to_string(pru_gpio_index));
  return tree;
}

constexpr PadRule vl5_when(const char* option, unsigned char mode, unsigned char otherwise) {
  return {option, mode, nullptr, 0, otherwise};
}
constexpr PadRule vl5_always(unsigned char mode) { return {nullptr, 0, nullptr, 0, mode}; }

void vl5_mux_each(std::initializer_list<std::uint32_t> registers, std::uint32_t value) {
  for (std::uint32_t physical : registers) pin::mux(physical, value);
}

}  // namespace

VL5::VL5(const VTree& tree)
    : AM335X(vl5_defaults(tree)),
      range_line(gpio_1[kRangeLine]),
      over_sample_line_0(gpio_1[kOverSampleLines[0]]),
      over_sample_line_1(gpio_1[kOverSampleLines[1]]),
      over_sample_line_2(gpio_1[kOverSampleLines[2]]),
      dac_reset_line(gpio_1[kDacResetLine]),
      address_switch_0(gpio_1[15]),
      address_switch_1(gpio_2[1]),
      address_switch_2(gpio_0[26]),
      address_switch_3(gpio_2[4]),
      over_sample_lines{&over_sample_line_0, &over_sample_line_1, &over_sample_line_2},
      address_switches{&address_switch_0, &address_switch_1, &address_switch_2, &address_switch_3},
      adc(member::tree(this, "adc", "Analog_IN")),
      calibration(member::tree(this, "calibration"), *this),
      dac(member::tree(this, "dac"), adc.conversion_frequency),
      figure_tooltip(member::tree(this, "figure_tooltip").set("x_axis_lines_disabled/value", "false")),
      ft(member::tree(this, "ft", "FT", "Fiber optic transmitter.")
             .set("symbol", "ft")
             .set("mode/uart_tx/hidden", "false")
             .set("mode/pru_output/hidden", "true"),
         gpio_2[3]),
      ft_pin_1(pad_tree(*this, ft, "ft_pin_1", 0x44E10894, &VL5::ft_pin_1, vl5_always(7))),
      ft_pin_2(pad_tree(*this, ft, "ft_pin_2", 0x44E10984, &VL5::ft_pin_2, vl5_always(0))),
      fr(member::tree(this, "fr", "FR", "Fiber optic receiver .")
             .set("symbol", "fr")
             .set("mode/uart_rx/hidden", "false")
             .set("mode/pru_input/hidden", "true"),
         gpio_0[8]),
      fr_pin_1(pad_tree(*this, fr, "fr_pin_1", 0x44E108D0, &VL5::fr_pin_1, vl5_always(7))),
      fr_pin_2(pad_tree(*this, fr, "fr_pin_2", 0x44E10980, &VL5::fr_pin_2, vl5_always(0))),
      din1(vl5_pin(this, "din1", "Din_1", {{"input"}, {"encoder", "Encoder 0 A Input"}, {"capture"}},
                   {"output", "pru_output"}, 4),
           gpio_0[7]),
      din1_pin_1(pad_tree(*this, din1, "din1_pin_1", 0x44E10964, &VL5::din1_pin_1, vl5_when("capture", 0, 7))),
      din1_pin_2(pad_tree(*this, din1, "din1_pin_2", 0x44E109A0, &VL5::din1_pin_2, vl5_when("encoder", 1, 6))),
      din2(vl5_pin(this, "din2", "Din_2", {{"input"}}, {"output"}), gpio_0[5]),
      din2_pin(pad_tree(*this, din2, "din2_pin", 0x44E1095C, &VL5::din2_pin, vl5_always(7))),
      din3(vl5_pin(this, "din3", "Din_3",
                   {{"input"}, {"timer", "Timer 7 I/O"}, {"encoder", "Encoder 0 Index Input"}},
                   {"output", "pru_output"}, 6),
           gpio_0[20]),
      din3_pin_1(pad_tree(*this, din3, "din3_pin_1", 0x44E109B4, &VL5::din3_pin_1, vl5_when("timer", 4, 7))),
      din3_pin_2(pad_tree(*this, din3, "din3_pin_2", 0x44E109A8, &VL5::din3_pin_2, vl5_when("encoder", 1, 6))),
      din4(vl5_pin(this, "din4", "Din_4", {{"input"}, {"encoder", "Encoder 2 A Input"}}, {"output"}), gpio_1[12]),
      din4_pin(pad_tree(*this, din4, "din4_pin", 0x44E10830, &VL5::din4_pin, vl5_when("encoder", 1, 7))),
      din5(vl5_pin(this, "din5", "Din_5", {{"input"}, {"encoder", "Encoder 2 B Input"}},
                   {"output", "pru_output", "pru_input"}),
           gpio_1[13]),
      din5_pin(pad_tree(*this, din5, "din5_pin", 0x44E10834, &VL5::din5_pin, vl5_when("encoder", 1, 7))),
      din6(vl5_pin(this, "din6", "Din_6", {{"input"}, {"encoder", "Encoder 2 Index Input"}},
                   {"output", "pru_output", "pru_input"}),
           gpio_1[14]),
      din6_pin(pad_tree(*this, din6, "din6_pin", 0x44E10838, &VL5::din6_pin, vl5_when("encoder", 1, 7))),
      din7(vl5_pin(this, "din7", "Din_7", {{"input"}, {"uart_rx"}, {"timer", "Timer 5 I/O"}, {"can_rx"}},
                   {"output", "pru_output", "pru_input"}),
           gpio_0[30]),
      din7_pin_1(pad_tree(*this, din7, "din7_pin_1", 0x44E10870, &VL5::din7_pin_1, vl5_when("uart_rx", 6, 7))),
      din7_pin_2(pad_tree(*this, din7, "din7_pin_2", 0x44E1097C, &VL5::din7_pin_2, vl5_when("timer", 1, 2))),
      din8(vl5_pin(this, "din8", "Din_8", {{"input"}, {"uart_rx"}}, {"output", "pru_output", "pru_input"}),
           gpio_2[15]),
      din8_pin(pad_tree(*this, din8, "din8_pin", 0x44E108C4, &VL5::din8_pin, vl5_when("uart_rx", 4, 7))),
      dout1(vl5_pin(this, "dout1", "Dout_1", {{"output"}}, {"input"}), gpio_0[2]),
      dout1_pin(pad_tree(*this, dout1, "dout1_pin", 0x44E10950, &VL5::dout1_pin, vl5_always(7))),
      dout2(vl5_pin(this, "dout2", "Dout_2", {{"output"}}, {"input"}), gpio_0[3]),
      dout2_pin(pad_tree(*this, dout2, "dout2_pin", 0x44E10954, &VL5::dout2_pin, vl5_always(7))),
      dout3(vl5_pin(this, "dout3", "Dout_3", {{"output"}, {"pwm", "PWM 1 A Output"}}, {"input", "pru_input"}, 3),
            gpio_1[18]),
      dout3_pin_1(pad_tree(*this, dout3, "dout3_pin_1", 0x44E10848, &VL5::dout3_pin_1, vl5_when("pwm", 4, 7))),
      dout3_pin_2(
          pad_tree(*this, dout3, "dout3_pin_2", 0x44E1099C, &VL5::dout3_pin_2, vl5_when("pru_output", 5, 6))),
      dout4(vl5_pin(this, "dout4", "Dout_4", {{"output"}, {"pwm", "PWM 1 B Output"}}, {"input", "pru_input"}, 7),
            gpio_1[19]),
      dout4_pin_1(pad_tree(*this, dout4, "dout4_pin_1", 0x44E1084C, &VL5::dout4_pin_1, vl5_when("pwm", 4, 7))),
      dout4_pin_2(
          pad_tree(*this, dout4, "dout4_pin_2", 0x44E109AC, &VL5::dout4_pin_2, vl5_when("pru_output", 5, 6))),
      dout5(vl5_pin(this, "dout5", "Dout_5", {{"output"}, {"pwm", "PWM 2 A Output"}},
                    {"input", "pru_input", "pru_output"}),
            gpio_0[22]),
      dout5_pin(pad_tree(*this, dout5, "dout5_pin", 0x44E10820, &VL5::dout5_pin, vl5_when("pwm", 4, 7))),
      dout6(vl5_pin(this, "dout6", "Dout_6", {{"output"}, {"pwm", "PWM 2 B Output"}},
                    {"input", "pru_input", "pru_output"}),
            gpio_0[23]),
      dout6_gpio(pad_tree(*this, dout6, "dout6_gpio", 0x44E10824, &VL5::dout6_gpio, vl5_when("pwm", 4, 7))),
      dout7(vl5_pin(this, "dout7", "Dout_7", {{"output"}, {"uart_tx"}}, {"input", "pru_input", "pru_output"}),
            gpio_0[31]),
      dout7_pin(pad_tree(*this, dout7, "dout7_pin", 0x44E10874, &VL5::dout7_pin, vl5_when("uart_tx", 6, 7))),
      dout8(vl5_pin(this, "dout8", "Dout_8", {{"output"}, {"timer", "Timer 5 I/O"}, {"uart_tx"}},
                    {"input", "pru_input", "pru_output"}),
            gpio_2[5]),
      dout8_pin_1(pad_tree(*this, dout8, "dout8_pin_1", 0x44E1089C, &VL5::dout8_pin_1, vl5_always(7))),
      inputs{&din1, &din2, &din3, &din4, &din5, &din6, &din7, &din8},
      outputs{&dout1, &dout2, &dout3, &dout4, &dout5, &dout6, &dout7, &dout8},
      loopback_test(member::tree(this, "loopback_test", "Fiber Loopback",
                                 "Sends and receives data on this fiber loop, assuming a loopback.")),
      readback_fiber(member::tree(this, "readback_fiber").set("value", "0")),
      loop(member::tree(this, "loop", "Fiber Loop")),
      vl5_fiber(member::tree(&loop, "vl5_fiber", "VL5 Fiber").set("address/value", "1")) {
  pruss.get(RegisterComponent::EVENT_REGISTERS_MAPPED).connect([this] { setupRings(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

VL5::~VL5() = default;

int VL5::switchAddress() {
  int address = 0;
  for (unsigned bit = 0; bit < 4; ++bit) {
    const DigitalIO& line = addressSwitch(bit).readback;
    // A closed switch pulls its line low.
    if (line.value.isUnset() || !line.value.get()) address |= 1 << bit;
  }
  return address;
}

void VL5::setupRings() {
  if (!pruss.isSharedRAMMapped()) return;
  FiberLoop* const loops[] = {&loop};
  FiberLoop::attachRings(pruss.shared_ram.load(std::memory_order_acquire) + kRingBlock, loops);
}

// ------------------------------------------------------------------ start

void VL5::init1() {
  AM335X::init1();
  muxBoardPins();
  setLineDirections();
  vl5_fiber.setDevice(*this);
  loop.addEventTask([this](LowLevelFiberMessage message) { vl5_fiber.handleMessage(loop, message); });
  for (unsigned bit = 0; bit < 4; ++bit)
    addressSwitch(bit).readback.get(EVENT_VALUE_CHANGED).connect([this] {
      vl5_fiber.address.value.set(switchAddress());
    });
  vl5_fiber.address.value.set(switchAddress());
}

void VL5::muxBoardPins() {
  // In the pad format: 0x2E mode 6 and 0x2F mode 7, receiver on, no pull;
  // 0x4D mode 5, slow slew; 0x07 mode 7, pull-down; 0x0D mode 5, no pull;
  // 0x36 mode 6 and 0x37 mode 7, receiver on, pull-up; 0x15 mode 5, pull-up.
  vl5_mux_each({0x44E108A0, 0x44E108A4, 0x44E108A8, 0x44E108AC, 0x44E108B0, 0x44E108B4, 0x44E108B8, 0x44E108BC},
               0x2E);
  vl5_mux_each({0x44E10818, 0x44E1081C, 0x44E10808, 0x44E1080C}, 0x2F);
  vl5_mux_each({0x44E10884, 0x44E10880}, 0x4D);
  vl5_mux_each({0x44E10814, 0x44E10810, 0x44E10804, 0x44E1082C, 0x44E1087C}, 0x2F);
  static constexpr std::uint32_t kSingles[][2] = {{0x44E10800, 0x07}, {0x44E108E0, 0x0D}, {0x44E108E4, 0x36},
                                                  {0x44E108E8, 0x4D}, {0x44E108EC, 0x15}, {0x44E10990, 0x4D},
                                                  {0x44E10998, 0x0D}, {0x44E10994, 0x36}, {0x44E109A4, 0x15},
                                                  {0x44E108C0, 0x2F}};
  for (const auto& pad : kSingles) pin::mux(pad[0], pad[1]);
  vl5_mux_each({0x44E10898, 0x44E10828, 0x44E1088C, 0x44E1083C}, 0x37);
}

void VL5::setLineDirections() {
  const std::pair<GPIOModule::Channel*, bool> directions[] = {
      {&gpio_0[27], true},         {&gpio_1[29], true},         {&range_line, true},
      {&over_sample_line_0, true}, {&over_sample_line_1, true}, {&over_sample_line_2, true},
      {&gpio_1[5], false},         {&gpio_1[4], true},          {&gpio_1[1], true},
      {&gpio_2[14], false},        {&address_switch_0, false},  {&address_switch_1, false},
      {&address_switch_2, false},  {&address_switch_3, false},  {&dac_reset_line, true},
      {&gpio_1[17], true}};
  for (const auto& [line, output] : directions) line->output_enable.value.set(output);
}

void VL5::onInitialized() {
  // From here on the reset line follows the DAC; what the DAC's "reset" held
  // before stays off the line until it changes.
  dac.reset.value.get(EVENT_VALUE_CHANGED).connect([this] {
    dac_reset_line.command.value.set(dac.reset.value.get());
  });
  addRoutine(kReceivePeriodMs, [this] { loop.receive(); }, kReceivePriority);
}

// ------------------------------------------------------------------ pages

HTML& VL5::renderValueHTML(HTML& element) const {
  adc.range.renderPreviewHTML(element).addClass("bp5-inline");
  adc.over_sample.renderPreviewHTML(element).addClass("bp5-inline");
  for (const AD7606AnalogInIO& channel : adc.channel_)
    if (!channel.hidden.get()) channel.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  return AM335X::renderValueHTML(element);
}

HTML& VL5::renderConfigurationHTML(HTML& element) const {
  adc.renderPlotArea(element);
  if (!dac.hidden.get()) dac.renderDetailsHTML(element);
  HTML& digital = element.addSection("", "Digital Inputs and Outputs", "segmented-control");
  HTML& row = digital.addRow("gaps");
  HTML& odd = row.addColumn("gaps width-half-fill");
  for (const Node* pin : {static_cast<const Node*>(&ft), static_cast<const Node*>(&din1),
                          static_cast<const Node*>(&din3), static_cast<const Node*>(&din5),
                          static_cast<const Node*>(&din7), static_cast<const Node*>(&dout1),
                          static_cast<const Node*>(&dout3), static_cast<const Node*>(&dout5),
                          static_cast<const Node*>(&dout7)})
    pin->renderDetailsHTML(odd);
  HTML& even = row.addColumn("gaps width-half-fill");
  for (const Node* pin : {static_cast<const Node*>(&fr), static_cast<const Node*>(&din2),
                          static_cast<const Node*>(&din4), static_cast<const Node*>(&din6),
                          static_cast<const Node*>(&din8), static_cast<const Node*>(&dout2),
                          static_cast<const Node*>(&dout4), static_cast<const Node*>(&dout6),
                          static_cast<const Node*>(&dout8)})
    pin->renderDetailsHTML(even);
  renderDigitalModulesHTML(digital);
  return element;
}

HTML& VL5::renderLinksHTML(HTML& element) const {
  HTML& plot = element.addDiv("");
  plot.setAttribute("path", getPath() + "/plot")
      .setAttribute("icon", "timeline-line-chart")
      .setAttribute("label", "Time Series Plot");
  renderChartHTML(plot);
  HTML& acquisition = element.addDiv("");
  acquisition.setAttribute("path", getPath() + "/acquisition")
      .setAttribute("icon", "series-add")
      .setAttribute("label", "Acquisition");
  renderTableHTML(acquisition);
  return Device::renderLinksHTML(element);
}

HTML& VL5::renderChartHTML(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("class", "column grow-1").setAttribute("style", "width: inherit; height: 100%;");
  FigureSettings{.right_label = "Input Current", .right_mode = "fit"}.apply(figure);
  figure.setAttribute("tooltip-data-path", figure_tooltip.getPath());
  for (const AD7606AnalogInIO& channel : adc.channel_)
    if (!channel.hidden.get()) channel.renderDataSourceHTML(figure, true);
  return element;
}

HTML& VL5::renderTableHTML(HTML& element) const {
  adc.data_acquisition.renderDataSourceHTML(element.addChild("x-table"));
  return element;
}
