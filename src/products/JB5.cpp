/*
 * Assembles a high voltage supply board on top of the AM335X base: the supply on one I2C bus, the
 * digital connectors on another, and GPIO lines for the PGA and the BNC selection. The constructor
 * describes the nodes, then sets up the pins and enables the BNC outputs. From there a change of
 * bnc_mode, or the end of initialisation, runs applyBncMode, which turns the selection into line
 * levels. The render methods build the value, configuration and plot views from the same nodes.
 */
#include "products/JB5.h"

#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/pin.h"

namespace {

// Nothing refers to this variable by name: constructing it during static initialisation is what
// ties the type to "jb5".
NodeFactory::Registration<JB5> JB5_registration("jb5");

// The product's own name wins over the configuration's; everything else of
// the configuration reaches the board unchanged.
VTree jb5_configuration(const VTree& tree) {
  return VTree(tree).set("label", "JB5").set("detail", "Precision High Voltage Supply");
}

// Called from the initialiser list while the board is still under construction, so the pointer is
// just handed on as the parent. The external voltage monitor is marked as not installed although
// its gain is filled in.
VTree jb5_high_voltage(Vertex* product) {
  return member::tree(product, "high_voltage", "High Voltage")
      .set("voltage_command_gain/value", "100")
      .set("monitor_voltage_internal_gain/value", "125")
      .set("monitor_voltage_external_installed/value", "false")
      .set("monitor_voltage_external_gain/value", "125")
      .set("current_limit_installed/value", "true")
      .set("current_limit_gain/value", "1000")
      .set("monitor_current_installed/value", "true")
      .set("monitor_current_gain/value", "500")
      .set("monitor_voltage_internal/color", "blue")
      .set("monitor_current/color", "gold");
}

// The setting named register_offset receives the full pad address, as decimal text: 0x44E10820 is
// stored as "1155598368".
VTree jb5_pad(Vertex* owner, const char* name, std::uint32_t address) {
  return member::tree(owner, name).set("register_offset/value", std::to_string(address));
}

// The pads of the three PGA lines, then of the three BNC lines: GPIO mode,
// pull disabled, receiver off.
constexpr std::uint32_t kJB5LinePads[] = {0x44E1099C, 0x44E10990, 0x44E10998, 0x44E10800, 0x44E10804, 0x44E10810};
// On the AM335x, 15 is 7 for the GPIO mode plus 8 for the disabled pull; bit 5, worth 32, stays
// clear and keeps the receiver off.
constexpr std::uint32_t kJB5LinePadValue = 15;

}  // namespace

// Members that others use while being built must be declared before them: pga reads the elements
// of pga_lines, and the pad nodes hang below connectors inside digitals. The pads in kJB5LinePads
// follow the order of pga_lines and then bnc_lines, so moving a line to another GPIO means
// changing its pad as well. The names of the two nodes under bnc_mode double as its selection
// values.
JB5::JB5(const VTree& tree)
    : AM335X(jb5_configuration(tree)),
      high_voltage(jb5_high_voltage(this), i2c1, kHighVoltageAddress, "hv", HighVoltage::kJB5Mapping),
      pga_lines{gpio_3[17], gpio_3[14], gpio_3[16]},
      pga(member::tree(this, "pga", "PGA").set("channel/value", "1").set("gain/value", "0"), pga_lines[0],
          pga_lines[1], pga_lines[2]),
      bnc_lines{gpio_1[0], gpio_1[1], gpio_1[4]},
      bnc_mode(member::tree(this, "bnc_mode", "BNC Mode", "Mode selection for BNC connector.")
                   .set("value", "monitor_voltage")
                   .set("store", "config")),
      monitor_voltage(member::tree(&bnc_mode, "monitor_voltage", "Monitor Voltage")),
      monitor_current(member::tree(&bnc_mode, "monitor_current", "Monitor Current")),
      digitals(member::tree(this, "digitals"), gpio_0[22], gpio_0[15], gpio_1[18], gpio_1[19], i2c2),
      d1_gpio(jb5_pad(&digitals.d1, "d1_gpio", 0x44E10820)),
      d1_aux1(jb5_pad(&digitals.d1, "d1_aux1", 0x44E10964)),
      d1_aux2(jb5_pad(&digitals.d1, "d1_aux2", 0x44E109A0)),
      d1_aux3(jb5_pad(&digitals.d1, "d1_aux3", 0x44E10980)),
      d2_gpio(jb5_pad(&digitals.d2, "d2_gpio", 0x44E10984)),
      d2_aux1(jb5_pad(&digitals.d2, "d2_aux1", 0x44E109A4)),
      d3_gpio(jb5_pad(&digitals.d3, "d3_gpio", 0x44E10848)),
      d3_aux1(jb5_pad(&digitals.d3, "d3_aux1", 0x44E109B4)),
      d3_aux2(jb5_pad(&digitals.d3, "d3_aux2", 0x44E109A8)),
      d3_aux3(jb5_pad(&digitals.d3, "d3_aux3", 0x44E10824)),
      d4_gpio(jb5_pad(&digitals.d4, "d4_gpio", 0x44E1084C)),
      d4_aux1(jb5_pad(&digitals.d4, "d4_aux1", 0x44E10898)) {
  // The selection is applied on change and once more after initialisation, so the lines are driven
  // even when no change was heard.
  bnc_mode.value.get(EVENT_VALUE_CHANGED).connect([this] { applyBncMode(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { applyBncMode(); });

  // The supply was given i2c1 and the digital connectors i2c2; these calls route both buses to
  // their pins.
  pinMuxI2C1();
  pinMuxI2C2();
  for (std::uint32_t pad : kJB5LinePads) pin::mux(pad, kJB5LinePadValue);
  // Enables the outputs of the BNC lines alone; the PGA lines were handed to pga.
  for (GPIOModule::Channel& line : bnc_lines) line.output_enable.value.set(true);
}

JB5::~JB5() = default;

// Just the first line tells the modes apart: monitor_current gives high, low, low, and any other
// selection gives low on all three, so an unknown value acts as the voltage monitor.
void JB5::applyBncMode() {
  const bool current = bnc_mode.value.get() == "monitor_current";
  const bool levels[] = {current, false, false};
  for (std::size_t i = 0; i < bnc_lines.size(); ++i) {
    DigitalIO& command = bnc_lines[i].get().command;
    // An unset command is written even for a low level, so the line is driven rather than left
    // undecided. Otherwise equal levels are skipped: going from voltage to current writes the
    // first line and leaves the other two alone.
    if (command.value.isUnset() || command.value.get() != levels[i]) command.value.set(levels[i]);
  }
}

// ------------------------------------------------------------------ pages

HTML& JB5::renderValueHTML(HTML& element) const {
  // Puts the internal voltage reading in front of whatever Node renders for the value.
  high_voltage.monitor_voltage_internal.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  return Node::renderValueHTML(element);
}

HTML& JB5::renderConfigurationHTML(HTML& element) const {
  high_voltage.renderDetailsHTML(element).setAttribute("open", true);
  HTML& configurations = element.addSection("", "Configurations", "cog");
  configurations.setAttribute("open", true);
  // The casts give nodes of different types one pointer type, as the braced list requires.
  for (const Node* io : {static_cast<const Node*>(&bnc_mode), static_cast<const Node*>(&pga.channel),
                         static_cast<const Node*>(&pga.gain)})
    io->renderPreviewHTML(configurations).addClass("bp5-inline compact");
  digitals.renderDetailsHTML(element).setAttribute("open", true);
  return element;
}

HTML& JB5::renderLinksHTML(HTML& element) const {
  HTML& plot = element.addChild("div");
  plot.setAttribute("path", getPath() + "/plot");
  plot.setAttribute("icon", "timeline-line-chart");
  plot.setAttribute("label", "Time Series Plot");
  HTML& row = plot.addRow("gaps grow-1");
  row.setAttribute("style", "height: 100%;");
  // Captures row by reference, which holds because the lambda is called before this function
  // returns and is not stored. Both figures share the group "jb5" and the same axis settings; they
  // differ in the axis label and the data source.
  const auto figure = [&row](const char* axis, const AnalogIO& source) {
    HTML& f = row.addChild("figure");
    f.setAttribute("class", "column grow-1");
    f.setAttribute("style", "min-height: 22rem; width: inherit;");
    f.setAttribute("group", "jb5");
    f.setAttribute("line-settings-area", true);
    f.setAttribute("bottom-axis-label-visible", true);
    f.setAttribute("bottom-axis-domain-mode", "fixed_soft");
    f.setAttribute("bottom-axis-rounded", true);
    f.setAttribute("bottom-axis-domain-min", 0);
    f.setAttribute("bottom-axis-domain-max", 10);
    f.setAttribute("right-axis-label-visible", true);
    f.setAttribute("right-axis-label-text", axis);
    f.setAttribute("right-axis-domain-mode", "fixed_soft");
    f.setAttribute("right-axis-padding", 60);
    f.setAttribute("right-axis-domain-min", 0);
    f.setAttribute("right-axis-domain-max", 100);
    source.renderDataSourceHTML(f, true);
  };
  figure("Voltage Monitor (V)", high_voltage.monitor_voltage_internal);
  figure("Current Monitor (µA)", high_voltage.monitor_current);
  // The plot is added before the links of Device, so it comes first in the element.
  return Device::renderLinksHTML(element);
}
