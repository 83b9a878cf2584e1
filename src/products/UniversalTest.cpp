#include "products/UniversalTest.h"

#include <string>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<UniversalTest> UniversalTest_registration("universal_test");

VTree universal_test_defaults(const VTree& tree) {
  return VTree().set("label", "UniversalTest").set("detail", "UniversalTest").merge(tree);
}

// The "i2c2" pads, muxed once the rules have set their start levels.
constexpr std::uint32_t kUniversalTestBusPads[] = {0x44E1097C, 0x44E10978};
constexpr std::uint32_t kUniversalTestBusPadValue = 0x73;

struct ChannelSetting {
  unsigned channel;
  const char* label;
  bool initially_high;
};

// An expander whose listed channels carry their labels and, where given,
// their start level; the channels carry no value otherwise, so that the
// driver leaves their pins released until a rule sets them.
VTree universal_test_expander(I2CBus& bus, const char* name, int address,
                              std::initializer_list<ChannelSetting> channels) {
  VTree tree = member::tree(&bus, name).set("address/value", std::to_string(address));
  for (const ChannelSetting& setting : channels) {
    const std::string channel = std::to_string(setting.channel);
    tree.set(channel + "/label", setting.label);
    if (setting.initially_high) tree.set(channel + "/value", "true");
  }
  return tree;
}

VTree universal_test_control_1(I2CBus& bus) {
  return universal_test_expander(
      bus, "control_1", 32,
      {{1, "Address 0", false}, {2, "Address 1", false}, {3, "Address 2", false}, {4, "Address 3", false},
       {5, "Address 4", false}, {6, "Address 5", false}, {7, "Address 6", false}, {8, "Address 7", false},
       {11, "In Value 0", false}, {12, "In Value 1", false}, {13, "In Value 2", false},
       {14, "Mux 129 256 Ena", false}, {15, "Mux 1 128 Ena", false}, {16, "I 256 Ena", false}});
}

VTree universal_test_control_2(I2CBus& bus) {
  return universal_test_expander(
      bus, "control_2", 33,
      {{3, "Out Value 0", false}, {4, "Out Value 1", false}, {5, "Out Value 2", false},
       {6, "Source Cal Ena", false}, {7, "Source Cal Sel", false}, {9, "Probe Select", false},
       {10, "VZ5 Source Ena", true}, {11, "VZ5 Dac Sel", true}, {12, "VZ5 Cal Sel", false},
       {13, "Address 8", false}, {14, "Address 9", false}, {15, "Address 10", false}, {16, "Address 11", false}});
}

VTree universal_test_control_3(I2CBus& bus) {
  return universal_test_expander(
      bus, "control_3", 34,
      {{1, "Source In Ena", false}, {2, "Internal Sel", false}, {3, "Source Switch", false},
       {4, "VZ5 Source Sel", false}, {5, "Probe Source Sel", false}, {6, "NZ8 Source Sel", false},
       {7, "NZ8 Loop Ena", false}, {9, "NZ8 Select CH4", true}, {10, "NZ8 Select CH3", true},
       {11, "NZ8 Select CH2", true}, {12, "NZ8 Select CH1", true}});
}

VTree universal_test_select(Vertex* owner, const char* name, const char* label, const char* value) {
  return member::tree(owner, name, label).set("value", value);
}

VTree universal_test_flag(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("value", "false");
}

void set_line(DigitalIO& line, bool level) { line.value.set(level); }

// Bits 0 to 2 of the code on three lines, bit 0 first.
void set_code(const std::array<DigitalIO*, 3>& lines, unsigned code) {
  for (unsigned bit = 0; bit < 3; ++bit) set_line(*lines[bit], ((code >> bit) & 1u) != 0);
}

bool is_true(const DigitalIO& io) { return !io.value.isUnset() && io.value.get(); }

// The channel code of "adc_1" to "adc_4".
constexpr unsigned kUniversalTestAdcCodes[4] = {6, 5, 4, 3};

}  // namespace

UniversalTest::UniversalTest(const VTree& tree)
    : AM335X(universal_test_defaults(tree)),
      control_1(universal_test_control_1(i2c2), VTree()),
      control_2(universal_test_control_2(i2c2), VTree()),
      control_3(universal_test_control_3(i2c2), VTree()),
      address{&control_1.channels[0], &control_1.channels[1], &control_1.channels[2], &control_1.channels[3],
              &control_1.channels[4], &control_1.channels[5], &control_1.channels[6], &control_1.channels[7],
              &control_2.channels[12], &control_2.channels[13], &control_2.channels[14], &control_2.channels[15]},
      in_value{&control_1.channels[10], &control_1.channels[11], &control_1.channels[12]},
      out_value{&control_2.channels[2], &control_2.channels[3], &control_2.channels[4]},
      nz8_select{&control_3.channels[11], &control_3.channels[10], &control_3.channels[9], &control_3.channels[8]},
      mux_129_256_ena(control_1.channels[13]),
      mux_1_128_ena(control_1.channels[14]),
      i_256_ena(control_1.channels[15]),
      source_cal_ena(control_2.channels[5]),
      source_cal_sel(control_2.channels[6]),
      probe_select(control_2.channels[8]),
      vz5_source_ena(control_2.channels[9]),
      vz5_dac_sel(control_2.channels[10]),
      vz5_cal_sel(control_2.channels[11]),
      source_in_ena(control_3.channels[0]),
      internal_sel(control_3.channels[1]),
      source_switch(control_3.channels[2]),
      vz5_source_sel(control_3.channels[3]),
      probe_source_sel(control_3.channels[4]),
      nz8_source_sel(control_3.channels[5]),
      nz8_loop_ena(control_3.channels[6]),
      source(universal_test_select(this, "source", "Select Source", "none")),
      source_none(member::tree(&source, "none", "None")),
      source_external(member::tree(&source, "external", "External")),
      source_internal_voltage(member::tree(&source, "internal_voltage", "Internal Voltage")),
      source_internal_current(member::tree(&source, "internal_current", "Internal Current")),
      current_source(universal_test_select(this, "current_source", "Current Source", "current_0")),
      current_0(member::tree(&current_source, "current_0", "None")),
      current_1(member::tree(&current_source, "current_1", "1mA")),
      current_2(member::tree(&current_source, "current_2", "1.25uA")),
      current_3(member::tree(&current_source, "current_3", "1nA")),
      voltage_source(universal_test_select(this, "voltage_source", "Voltage Source", "voltage_0")),
      voltage_0(member::tree(&voltage_source, "voltage_0", "None")),
      voltage_1(member::tree(&voltage_source, "voltage_1", "-10V")),
      voltage_2(member::tree(&voltage_source, "voltage_2", "10V")),
      voltage_3(member::tree(&voltage_source, "voltage_3", "2.5V")),
      nz8_enable(universal_test_flag(this, "nz8_enable", "Enable")),
      adc(VTree(this).set("name", "adc_").set("value", "false")),
      vz5_enable(universal_test_flag(this, "vz5_enable", "Enable")),
      vz5_dac_channel(member::tree(this, "vz5_dac_channel", "DAC Channel").set("value", "1")),
      zek6_channel(member::tree(this, "zek6_channel", "ZEK6 Channel").set("value", "1")),
      zek6_enable(universal_test_flag(this, "zek6_enable", "ZEK6 Enable")),
      rz6_probe_enable(universal_test_flag(this, "rz6_probe_enable", "Probe Enable")),
      rz6_probe_source(universal_test_select(this, "rz6_probe_source", "RZ6 Probe Source", "gnd")),
      probe_external_source(member::tree(&rz6_probe_source, "external_source", "External")),
      probe_gnd(member::tree(&rz6_probe_source, "gnd", "GND")),
      xdisplay(member::tree(this, "xdisplay").set("hidden", "true"), *this) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

UniversalTest::~UniversalTest() = default;

void UniversalTest::onInitialized() {
  for (std::size_t i = 0; i < adc.size(); ++i) adc[i].label.set("Channel " + std::to_string(i + 1));
  source.value.get(EVENT_VALUE_CHANGED).connect([this] { applySource(); });
  current_source.value.get(EVENT_VALUE_CHANGED).connect([this] { applyLevel(current_source); });
  voltage_source.value.get(EVENT_VALUE_CHANGED).connect([this] { applyLevel(voltage_source); });
  nz8_enable.value.get(EVENT_VALUE_CHANGED).connect([this] { applyNz8Enable(); });
  for (std::size_t i = 0; i < adc.size(); ++i)
    adc[i].value.get(EVENT_VALUE_CHANGED).connect([this, i] { applyAdcChannel(i); });
  vz5_enable.value.get(EVENT_VALUE_CHANGED).connect([this] { applyVz5Enable(); });
  vz5_dac_channel.value.get(EVENT_VALUE_CHANGED).connect([this] { applyVz5DacChannel(); });
  zek6_enable.value.get(EVENT_VALUE_CHANGED).connect([this] { applyZek6Enable(); });
  zek6_channel.value.get(EVENT_VALUE_CHANGED).connect([this] { applyZek6Channel(); });
  rz6_probe_enable.value.get(EVENT_VALUE_CHANGED).connect([this] { applyRz6ProbeEnable(); });
  rz6_probe_source.value.get(EVENT_VALUE_CHANGED).connect([this] { applyRz6ProbeSource(); });
  applySource();
  applyLevel(current_source);
  applyLevel(voltage_source);
  for (std::uint32_t pad : kUniversalTestBusPads) pin::mux(pad, kUniversalTestBusPadValue);
}

// ------------------------------------------------------------------ rules

unsigned UniversalTest::levelCode(const std::string& name) {
  static const char* const kLevels[][2] = {{"current_0", "voltage_0"},
                                           {nullptr, nullptr},
                                           {"current_1", "voltage_1"},
                                           {"current_2", "voltage_2"},
                                           {"current_3", "voltage_3"}};
  for (unsigned code = 0; code < 5; ++code)
    for (const char* option : kLevels[code])
      if (option && name == option) return code;
  return 0;
}

unsigned UniversalTest::vz5DacCode(unsigned channel) {
  static constexpr unsigned kCodes[8] = {4, 7, 6, 5, 1, 3, 2, 0};
  return channel >= 1 && channel <= 8 ? kCodes[channel - 1] : 0;
}

void UniversalTest::applySource() {
  set_line(source_in_ena, false);
  const std::string selected = source.getSelectedLabel();
  if (selected == "None") return;
  if (selected == "External") {
    set_line(source_switch, false);
  } else if (selected == "Internal Voltage") {
    set_line(source_switch, true);
    set_line(internal_sel, true);
  } else if (selected == "Internal Current") {
    set_line(source_switch, true);
    set_line(internal_sel, false);
  }
  set_line(source_in_ena, true);
}

void UniversalTest::applyLevel(const SelectIO& select) { set_code(in_value, levelCode(select.getSelectedName())); }

void UniversalTest::applyNz8Enable() {
  for (DigitalIO& channel : adc) channel.value.set(false);
  set_line(nz8_loop_ena, false);
  if (!is_true(nz8_enable)) return;
  set_line(source_cal_ena, false);
  vz5_enable.value.set(false);
  rz6_probe_enable.value.set(false);
  zek6_enable.value.set(false);
  set_line(nz8_loop_ena, true);
  set_line(source_cal_sel, false);
  set_line(source_cal_ena, true);
  set_line(nz8_source_sel, false);
  set_line(vz5_source_sel, false);
}

void UniversalTest::applyAdcChannel(std::size_t index) {
  const bool selected = is_true(adc[index]);
  set_line(*nz8_select[index], !selected);
  if (!selected || !is_true(nz8_enable)) return;
  set_line(source_in_ena, false);
  for (std::size_t other = 0; other < adc.size(); ++other)
    if (other != index) adc[other].value.set(false);
  set_code(out_value, kUniversalTestAdcCodes[index]);
  if (source.getSelectedLabel() != "None") set_line(source_in_ena, true);
}

void UniversalTest::applyVz5Enable() {
  set_line(vz5_cal_sel, true);
  set_line(vz5_source_ena, true);
  set_line(vz5_dac_sel, true);
  if (!is_true(vz5_enable)) return;
  set_line(source_cal_ena, false);
  nz8_enable.value.set(false);
  rz6_probe_enable.value.set(false);
  zek6_enable.value.set(false);
  set_line(vz5_dac_sel, false);
  set_line(vz5_cal_sel, false);
  set_line(vz5_source_ena, false);
  set_line(source_cal_sel, true);
  set_line(source_cal_ena, true);
  set_line(nz8_source_sel, false);
  set_line(vz5_source_sel, true);
  set_line(probe_source_sel, false);
  applyVz5DacChannel();
}

void UniversalTest::applyVz5DacChannel() {
  if (!is_true(vz5_enable)) return;
  set_line(source_cal_ena, false);
  set_code(out_value, vz5DacCode(vz5_dac_channel.value.get()));
  set_line(source_cal_ena, true);
}

void UniversalTest::applyZek6Enable() {
  if (!is_true(zek6_enable)) return;
  nz8_enable.value.set(false);
  vz5_enable.value.set(false);
  rz6_probe_enable.value.set(false);
  set_line(nz8_source_sel, true);
  set_line(i_256_ena, true);
  applyZek6Channel();
}

void UniversalTest::applyZek6Channel() {
  if (!is_true(zek6_enable)) return;
  const unsigned requested = zek6_channel.value.get();
  // A corrected value runs this rule again, nested, before this run goes on
  // with the same lines.
  if (requested == 0) {
    zek6_channel.value.set(1);
  } else if (requested > kZek6Channels) {
    zek6_channel.value.set(kZek6Channels);
  } else if (zek6_channel.value.isUnset()) {
    zek6_channel.value.set(static_cast<unsigned short>(requested));
  }
  const unsigned channel = requested == 0 ? 1 : (requested > kZek6Channels ? kZek6Channels : requested);
  const unsigned u = channel - 1;
  const auto bit = [u](unsigned n) { return ((u >> n) & 1u) != 0; };
  set_line(mux_129_256_ena, bit(7));
  set_line(mux_1_128_ena, !bit(7));
  for (unsigned n = 4; n < 8; ++n) set_line(*address[n], bit(n));
  // Channels 129 to 256 select on "Address 0" to "Address 3", the others on
  // "Address 8" to "Address 11"; the group not in use keeps its state.
  const std::size_t group = bit(7) ? 0 : 8;
  for (unsigned n = 0; n < 4; ++n) set_line(*address[group + n], bit(n));
}

void UniversalTest::applyRz6ProbeEnable() {
  if (!is_true(rz6_probe_enable)) return;
  nz8_enable.value.set(false);
  vz5_enable.value.set(false);
  zek6_enable.value.set(false);
  set_line(nz8_source_sel, false);
  set_line(vz5_source_sel, true);
  set_line(probe_source_sel, true);
  applyRz6ProbeSource();
}

void UniversalTest::applyRz6ProbeSource() {
  if (!is_true(rz6_probe_enable)) return;
  set_line(probe_select, rz6_probe_source.getSelectedLabel() == "External");
}

// ------------------------------------------------------------------ pages

HTML& UniversalTest::renderControlsHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  row.setAttribute("style", "width: 100%; height: 100%; align-items: normal;");
  const auto column = [&row](const char* legend) -> HTML& {
    HTML& cell = row.addColumn("gaps");
    cell.setAttribute("style", "width: 25%;");
    return cell.addFieldset("", legend);
  };
  const auto preview = [](HTML& fieldset, const IOBase& io) {
    io.renderPreviewHTML(fieldset).addClass("bp5-inline compact bp5-large");
  };
  HTML& nz8 = column("NZ8");
  preview(nz8, nz8_enable);
  for (const DigitalIO& channel : adc)
    if (!channel.hidden.get()) preview(nz8, channel);
  HTML& vz5 = column("VZ5");
  preview(vz5, vz5_enable);
  preview(vz5, vz5_dac_channel);
  HTML& zek6 = column("ZEK6");
  preview(zek6, zek6_enable);
  preview(zek6, zek6_channel);
  HTML& probe = column("RZ6 Probe");
  preview(probe, rz6_probe_enable);
  preview(probe, rz6_probe_source);
  return element;
}

HTML& UniversalTest::renderLinksHTML(HTML& element) const {
  HTML& control = element.addDiv("");
  control.setAttribute("path", getPath() + "/plot")
      .setAttribute("icon", "timeline-bar-chart")
      .setAttribute("label", "Control");
  renderControlsHTML(control);
  return AM335X::renderLinksHTML(element);
}

HTML& UniversalTest::renderContentHTML(HTML& element) const {
  HTML& tabs = element.addChild("x-tabs");
  tabs.setAttribute("class", "grow-1");
  HTML& configuration = tabs.addChild("div");
  configuration.setAttribute("path", getPath()).setAttribute("icon", "cog").setAttribute("label", "Configuration");
  renderConfigurationHTML(configuration.addColumn("gaps"));
  if (net) net->renderPanelHTML(tabs);
  if (admin) admin->renderPanelHTML(tabs);
  return element;
}

HTML& UniversalTest::renderConfigurationHTML(HTML& element) const {
  for (const SelectIO* select : {&source, &current_source, &voltage_source})
    select->renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}
