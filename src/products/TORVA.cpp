/*
 * Builds the TORVA product on the AM335X node: a tree of pins, analog channels, tables, a dose
 * controller and windows. init1 sets the pads and lines and picks the control-point columns before
 * the table reads its map; the initialised event then runs onLabels and onStart. After that the
 * work is event driven: a selector change rebuilds the column list, evaluation copies a beam
 * voltage to the analog output, hv_enable switches a line, and a cleared shared RAM gives the dose
 * controller its registers. The render methods turn this state into HTML.
 */
#include "products/TORVA.h"

#include <memory>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "products/TableLineChartFigure.h"
#include "std/logging.h"
#include "std/pin.h"

namespace {

// A static object, so the registration under "torva" happens during static initialisation, before
// any code asks the factory for that name by way of main.
NodeFactory::Registration<TORVA> TORVA_registration("torva");

// The firmware's initial column list; the start hook replaces it with the
// selected chamber and plane.
constexpr const char* kTorvaInitialColumns =
    "spot_no,layer_id,ic3_current_high_cmd,ic3_current_low_cmd,ic1_position_y_min,ic1_position_y_max,"
    "ic3_current_high_est,ic3_current_low_est,ic1_sigma_y_min,ic1_sigma_y_max,map_checksum,ic3_current_cmd,"
    "ic1_position_y,ic1_sigma_y,ic_spot_duration,beam_current_amp";

// The caller's tree is merged in last, after the product's own entries are in place. The result
// goes to the AM335X constructor, so these paths must exist before any member is built.
VTree torva_defaults(const VTree& tree) {
  return VTree()
      .set("label", "TORVA")
      .set("detail", "Data aquisition and control module.")
      .set("pruss/pru1/install/value", "torva_pru1")
      .set("pruss/pru0/install/value", "torva_pru0")
      .set("control_point_table/ordered_column_names/value", kTorvaInitialColumns)
      .merge(tree);
}

// The value names one of the child nodes the constructor puts under the selector, such as "ic1" or
// "x". controlPointColumns pastes the same text into column names, so renaming an option also
// renames the columns looked for in a map.
VTree torva_select(Vertex* product, const char* name, const char* label, const char* detail, const char* value) {
  return member::tree(product, name, label, detail).set("value", value).set("store", "config");
}

// The node name doubles as the pin's symbol, so renaming the node changes the symbol as well.
VTree torva_pin(Vertex* product, const char* name, const char* label) {
  return member::tree(product, name, label).set("symbol", name).set("pru_gpio_index/value", "0");
}

// The acquisition window's three float columns.
constexpr unsigned kTorvaAcquisitionColumns = 3;
// This is the type code of a float column, not a count. It equals kTorvaAcquisitionColumns by
// coincidence, and adding a fourth column must leave it at 3.
constexpr unsigned kTorvaFloatColumn = 3;

// These strings repeat what applyAcquisitionColumns sets at start, so a change to the columns
// belongs in both places. Each comma-separated list needs one entry per column, here three. A full
// table holds 1000000 rows of 3 columns, or 3000000 cells.
VTree torva_acquisition(Vertex* product) {
  return member::tree(product, "data_acquisition")
      .set("config/row_capacity/value", "1000000")
      .set("config/column_count/value", "3")
      .set("config/column_names/value", "Time,beam_enable,run_signal")
      .set("config/column_format/value", ".4f,.4f,.4f")
      .set("config/column_hiddens/value", "false,false,false")
      .set("config/column_types/value", "3,3,3");
}

// One pad setting as passed to pin::mux: a full register address, not an offset, and the value for
// it. For example 0x2F is binary 0101111: mode 7, pull disabled, receiver on. 0x15 is binary
// 0010101: mode 5 with the pull enabled and directed up, receiver off.
struct TorvaPadWrite {
  std::uint32_t address;
  std::uint32_t value;
};

// Bits 2-0 mux mode, bit 3 pull disabled, bit 4 pull-up, bit 5 receiver,
// bit 6 slow slew. Modes 5 and 6 are the PRU's pins, mode 7 GPIO lines.
constexpr TorvaPadWrite kTorvaPads[] = {
    {0x44E10814, 0x2F}, {0x44E10880, 0x2E}, {0x44E108E4, 0x0D}, {0x44E108EC, 0x0D}, {0x44E108E8, 0x15},
    {0x44E1087C, 0x0F}, {0x44E1083C, 0x2E}, {0x44E108C8, 0x6F}, {0x44E108C4, 0x17}, {0x44E108D8, 0x17},
    {0x44E10870, 0x17}, {0x44E10800, 0x17}, {0x44E10884, 0x05}, {0x44E108A0, 0x05}, {0x44E108A8, 0x05},
    {0x44E108AC, 0x05}, {0x44E108B0, 0x05}, {0x44E108B4, 0x05}, {0x44E108B8, 0x05}, {0x44E108BC, 0x05},
    {0x44E108A4, 0x05}, {0x44E108C0, 0x17}, {0x44E109AC, 0x05}, {0x44E1099C, 0x05}, {0x44E10998, 0x05},
    {0x44E10990, 0x05}, {0x44E109A4, 0x2E}, {0x44E10994, 0x2E}};
// Stops the build if an entry is dropped or added by accident; a deliberate change of the table
// must change the 28 too.
static_assert(sizeof(kTorvaPads) / sizeof(kTorvaPads[0]) == 28);

const char* const kTorvaShareLink = "bp5-button bp5-minimal bp5-intent-primary bp5-icon-share";

}  // namespace

// Members are initialised in the order the class declares them, not the order of this list, so
// analog_in must be declared before channel_1 and channel_2, and control_point_table before
// dose_controller. The admin pointer is dereferenced here and must already be set by the base. The
// BEAM OK and FOI_BB_RAW pads are not in kTorvaPads: their own hooks select mux mode 7, the GPIO
// function. std::to_string writes their register addresses in decimal, so 0x44E10830 is stored as
// 1155598384.
TORVA::TORVA(const VTree& tree)
    : AM335X(torva_defaults(tree)),
      gpio1_29(gpio_1[29]),
      gpio1_5(gpio_1[5]),
      gpio2_7(gpio_2[7]),
      gpio2_15(gpio_2[15]),
      gpio0_10(gpio_0[10]),
      gpio0_30(gpio_0[30]),
      gpio1_0(gpio_1[0]),
      gpio2_14(gpio_2[14]),
      gpio2_16(gpio_2[16]),
      gpio2_5(gpio_2[5]),
      gpio2_4(gpio_2[4]),
      gpio2_2(gpio_2[2]),
      gpio2_3(gpio_2[3]),
      gpio1_6(gpio_1[6]),
      gpio1_7(gpio_1[7]),
      gpio1_2(gpio_1[2]),
      gpio1_3(gpio_1[3]),
      gpio1_12(gpio_1[12]),
      gpio1_13(gpio_1[13]),
      gpio1_4(gpio_1[4]),
      poll(member::tree(this, "poll").set("rate/value", "50")),
      analog_in(member::tree(this, "analog_in", "Calibration Input")
                    .set("active_adc_channel_1/value", "true")
                    .set("active_adc_channel_1/label", "Beam Voltage")
                    .set("active_adc_channel_2/value", "false")
                    .set("active_adc_channel_3/value", "false")
                    .set("active_adc_channel_4/value", "false")
                    .set("active_adc_channel_5/value", "false")
                    .set("active_adc_channel_6/value", "false")
                    .set("active_adc_channel_7/value", "false")
                    .set("active_adc_channel_8/value", "false")),
      channel_1(analog_in.channel_[0]),
      channel_2(analog_in.channel_[1]),
      analog_out(member::tree(this, "analog_out", "Calibration Output")),
      hv_enable(member::hooked(member::tree(this, "hv_enable", "HV ENABLE").set("value", "false"), EVENT_VALUE_CHANGED,
                       [this] { onHighVoltageEnable(); })),
      ey730_ic(member::hooked(torva_select(this, "ey730_ic", "EY730 IC", "Used for EY730 input simulator IC1 or IC2", "ic1"),
                      EVENT_VALUE_CHANGED, [this] { defineControlPointColumns(); })),
      ic1(member::tree(&ey730_ic, "ic1", "EY730 IC1")),
      ic2(member::tree(&ey730_ic, "ic2", "EY730 IC2")),
      ey730_strip(member::hooked(torva_select(this, "ey730_strip", "EY730 Strip",
                                      "Used for EY730 input simulator Strip X or Strip Y", "x"),
                         EVENT_VALUE_CHANGED, [this] { defineControlPointColumns(); })),
      strip_x(member::tree(&ey730_strip, "x", "EY730 Strip X")),
      strip_y(member::tree(&ey730_strip, "y", "EY730 Strip Y")),
      control_point_table(member::tree(this, "control_point_table", "Control Point Table")),
      dose_controller(member::tree(this, "dose_controller", "Dose Controller"), *admin, control_point_table),
      data_acquisition(torva_acquisition(this)),
      figure_tooltip(member::tree(this, "figure_tooltip").set("x_axis_lines_disabled/value", "false")),
      torva_calibration_dac(member::tree(this, "torva_calibration_dac")),
      beam_ok(torva_pin(this, "beam_ok", "BEAM OK"), gpio1_12),
      beam_ok_pin(member::hooked(member::tree(&beam_ok, "bnc_digital_pin").set("register_offset/value", std::to_string(0x44E10830u)),
                         Events(20), [this] { beam_ok_pin.mux_mode.value.set(7); })),
      foi_bb_raw(torva_pin(this, "foi_bb_raw", "FOI_BB_RAW"), gpio1_13),
      foi_bb_raw_pin(member::hooked(member::tree(&foi_bb_raw, "foi_bb_raw_pin").set("register_offset/value", std::to_string(0x44E10834u)),
                            Events(20), [this] { foi_bb_raw_pin.mux_mode.value.set(7); })),
      analog_input_plot_window(
          member::tree(this, "analog_input_plot_window", "Analog Input Plot").set("icon", "timeline-line-chart"),
          *this),
      configuration_window(member::tree(this, "configuration_window", "Device Configuration").set("icon", "cog"),
                           *this),
      table_window(member::tree(this, "table_window", "Table").set("icon", "th"), *this),
      table_line_chart_window(
          member::tree(this, "table_line_chart_window", "Table Line Chart").set("icon", "series-filtered"), *this),
      process_control_workspace(member::tree(this, "process_control_workspace", "Process Control")
                                    .set("icon", "code-block")
                                    .set("url/value", "/root/config/workspaces/process_control_workspace.json")
                                    .set("enabled/value", "true")) {
  // Subscribers run in subscription order: the labels before the start.
  get(EVENT_NODE_INITIALIZED).connect([this] { onLabels(); });
  // The dose controller's registers lie in the shared RAM, so they are attached on this event and
  // not in the constructor.
  pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { onSharedRAMCleared(); });
  get(EVENT_COMPONENT_EVALUATE).connect([this] { onEvaluate(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onStart(); });
}

TORVA::~TORVA() {
  // Nothing of the product is read by the poll service's thread, but it goes
  // before the children it could be handed.
  poll.Context::stop();
  // Joining waits for the thread to end, so the stop request has to come first. Once this returns,
  // the members can be destroyed without that thread running.
  poll.join();
}

// ------------------------------------------------------------------ start

void TORVA::init1() {
  // The base step comes first, then the pads, then the directions and levels of the lines, so each
  // line is set up on a pad that already has its function.
  AM335X::init1();
  for (const TorvaPadWrite& pad : kTorvaPads) pin::mux(pad.address, pad.value);
  gpio1_5.output_enable.value.set(false);
  // Outputs. gpio1_6, gpio1_7, gpio1_2 and gpio1_3 are the lines onLabels calls "Digital out 1" to
  // "Digital out 4", so direction and label must be changed together.
  for (GPIOModule::Channel* line : {&gpio1_29, &gpio1_0, &gpio1_6, &gpio1_7, &gpio1_2, &gpio1_3, &gpio2_7, &gpio2_14})
    line->output_enable.value.set(true);
  // Inputs. All but gpio2_16 are labelled "Digital In 1" to "Digital In 4" in onLabels.
  for (GPIOModule::Channel* line : {&gpio2_16, &gpio2_5, &gpio2_4, &gpio2_2, &gpio2_3})
    line->output_enable.value.set(false);
  gpio1_4.output_enable.value.set(true);
  gpio1_29.command.value.set(false);
  // GPIO1_0 high: the high voltage stays off until "hv_enable" changes.
  for (GPIOModule::Channel* line : {&gpio2_15, &gpio0_10, &gpio0_30, &gpio1_0}) line->command.value.set(true);
  gpio1_4.command.value.set(false);
  // The control-point table reads its map when it is initialised, before
  // this node is: it must compare the map with the product's columns, not
  // with the firmware's initial list.
  defineControlPointColumns();
}

// Names and lines are paired by index, and the lines do not follow their GPIO numbers: "Digital In
// 3" is gpio2_2, while "Digital In 2" is gpio2_4. Reordering one array alone would put a label on
// the wrong connector.
void TORVA::onLabels() {
  const char* const inputs[] = {"Digital In 1", "Digital In 2", "Digital In 3", "Digital In 4"};
  GPIOModule::Channel* const input_lines[] = {&gpio2_5, &gpio2_4, &gpio2_2, &gpio2_3};
  const char* const outputs[] = {"Digital out 1", "Digital out 2", "Digital out 3", "Digital out 4"};
  GPIOModule::Channel* const output_lines[] = {&gpio1_6, &gpio1_7, &gpio1_2, &gpio1_3};
  // The bound 4 is the length of all four arrays, and must grow with them.
  for (unsigned i = 0; i < 4; ++i) {
    input_lines[i]->label.set(inputs[i]);
    output_lines[i]->label.set(outputs[i]);
  }
  channel_2.units.set("V");
  channel_2.label.set("Analog High Voltage");
  channel_1.label.set("Analog Beam Voltage");
  channel_1.color.set("blue");
}

// Runs after onLabels on the same event, when the nodes it writes to have been initialised.
void TORVA::onStart() {
  createDefaultWorkspace();
  // Repeats the call made in init1. The list comes out the same unless one of the two selections
  // has changed in between.
  defineControlPointColumns();
  figure_tooltip.time_unit.value.set(std::string("ms"));
  figure_tooltip.value_unit.value.set(std::string("V"));
  figure_tooltip.period.value.set(std::string());
  // Without a root the period is left as it is, and the rest of the start still runs.
  if (root) root->evaluate_period.value.set(10u);
  applyAcquisitionColumns();
  logging::log(0, kLogSource, 142, "TORVA Started");
}

// Writes the columns as typed values over the strings given by torva_acquisition. The format,
// hidden and type lists take their length from kTorvaAcquisitionColumns, but the names are written
// out, so a new column needs a new name here as well as a higher count.
void TORVA::applyAcquisitionColumns() {
  TableConfig& config = data_acquisition.config;
  config.column_count.value.set(kTorvaAcquisitionColumns);
  config.column_names.value.set(std::vector<std::string>{"Time", "beam_enable", "run_signal"});
  config.column_format.value.set(std::vector<std::string>(kTorvaAcquisitionColumns, ".4f"));
  config.column_hiddens.value.set(std::vector<bool>(kTorvaAcquisitionColumns, false));
  config.column_types.value.set(std::vector<int>(kTorvaAcquisitionColumns, static_cast<int>(kTorvaFloatColumn)));
}

void TORVA::onSharedRAMCleared() {
  // The acquire load makes whatever was written before a matching release store of this pointer
  // visible here before the block is used.
  std::uint8_t* shared = pruss.shared_ram.load(std::memory_order_acquire);
  // With no mapping there is nothing to attach; the next cleared event tries again.
  if (!shared) return;
  // The pointer is to bytes, so kControllerBlock counts bytes from the start of the shared RAM.
  dose_controller.attachRegisters(shared + kControllerBlock);
}

// ------------------------------------------------------------------ hooks

std::vector<std::string> TORVA::controlPointColumns(const std::string& ic, const std::string& strip) {
  // With "ic1" and "x" this gives "ic1_position_x", and the list below then holds
  // "ic1_position_x_min" and "ic1_position_x_max" next to the plain name.
  const std::string position = ic + "_position_" + strip;
  const std::string sigma = ic + "_sigma_" + strip;
  // Returns 14 names in table order. The initial firmware list has 16: it also carries
  // ic3_current_high_est and ic3_current_low_est, which are left out here.
  return {"spot_no",           "layer_id",       "ic3_current_high_cmd", "ic3_current_low_cmd", position + "_min",
          position + "_max",   sigma + "_min",   sigma + "_max",         "map_checksum",        "ic3_current_cmd",
          position,            sigma,            "ic_spot_duration",     "beam_current_amp"};
}

// Reads both selections each time, so either selector's hook can call it and the list never mixes
// an old choice with a new one.
void TORVA::defineControlPointColumns() {
  control_point_table.ordered_column_names.value.set(controlPointColumns(ey730_ic.value.get(), ey730_strip.value.get()));
}

void TORVA::onEvaluate() {
  const SelectIO& source = analog_out.beam_voltage_source;
  // The source is chosen by node name: the value must equal the name of analog_in_mode to use the
  // measured channel. An unset or different value falls back to the manual voltage, and the unset
  // test comes first so that get is not called on an unset value.
  const bool from_input = !source.value.isUnset() && source.value.get() == analog_out.analog_in_mode.getName();
  // The measured value is rounded to float and widened again, so 0.1 becomes about 0.1000000015.
  // The manual voltage is passed on without this step.
  const double volts = from_input ? static_cast<double>(static_cast<float>(channel_1.value.get()))
                                  : analog_out.manual_beam_voltage.value.get();
  analog_out.beam_voltage.value.set(volts);
}

// The set value returns to zero on every change, both on and off, before the line switches, so
// enabling does not start from an earlier setting. With hv_enable true the command becomes false,
// which drives the line low.
void TORVA::onHighVoltageEnable() {
  analog_out.hv.value.set(0.0);
  // The line is driven low to enable the high voltage.
  gpio1_0.command.value.set(!hv_enable.value.get());
}

void TORVA::createDefaultWorkspace() {
  // The base's workspaces come first, so the home layout set below is the last one given.
  AM335X::createDefaultWorkspace();
  using workspace::NodeFirst;
  using workspace::NodeSecond;
  home_workspace.setDefaultLayout(std::make_shared<workspace::WindowNode>(
      "row", 75.0, std::make_shared<NodeFirst>(analog_input_plot_window),
      std::make_shared<NodeSecond>(configuration_window)));
  process_control_workspace.setDefaultLayout(std::make_shared<workspace::WindowNode>(
      "row", 75.0, std::make_shared<NodeFirst>(table_window), std::make_shared<NodeSecond>(configuration_window)));
}

// ------------------------------------------------------------------ pages

HTML& TORVA::renderBeamVoltageChartHTML(HTML& element) const {
  // Used by both the plot window and the links page. The tooltip is referred to by path, and takes
  // the units "ms" and "V" that onStart stores in figure_tooltip.
  HTML& figure = element.addChild("figure");
  figure.setAttribute("class", "column grow-1")
      .setAttribute("line-settings-area", false)
      .setAttribute("right-axis-label-visible", true)
      .setAttribute("right-axis-label-text", "V")
      .setAttribute("right-axis-format", ".4f")
      .setAttribute("bottom-axis-domain-max", 30)
      .setAttribute("bottom-axis-label-visible", true)
      .setAttribute("bottom-axis-label-text", "Analog Beam Voltage")
      .setAttribute("tooltip-data-path", figure_tooltip.getPath());
  channel_1.renderDataSourceHTML(figure, true);
  // Returns the new figure and not the element passed in, unlike the other renderers here; a
  // caller that wants to go on filling its own element must keep that reference.
  return figure;
}

HTML& TORVA::renderValueHTML(HTML& element) const {
  analog_out.beam_voltage_source.renderPreviewHTML(element).addClass("bp5-inline compact");
  element.addFormGroups(HTML::NodeLabels{{&analog_out.beam_voltage, "Beam Voltage"},
                                         {&analog_out.manual_beam_voltage, "Manual Beam Voltage"},
                                         {&channel_1, "Analog Beam Voltage"}},
                        "bp5-inline compact");
  // The link's target is the product's name, so a browser reuses one tab of that name for the
  // calibration pages instead of opening a new one per click.
  analog_in.renderLinkHTML(element)
      .setAttribute("class", kTorvaShareLink)
      .setAttribute("target", getName())
      .setText("Calibration");
  return element;
}

HTML& TORVA::renderLinksHTML(HTML& element) const {
  HTML& link = element.addDiv("");
  link.setAttribute("path", getPath() + "/plot")
      .setAttribute("icon", "timeline-line-chart")
      .setAttribute("label", "Time Series Plot");
  // The chart goes inside the link's own div, whereas the tables and the base's links are added
  // beside it.
  renderBeamVoltageChartHTML(link);
  renderTablesHTML(element);
  return AM335X::renderLinksHTML(element);
}

// Fills one column from top to bottom, so the order of the calls is the order on the page.
HTML& TORVA::renderConfigurationHTML(HTML& element) const {
  HTML& gaussian = element.addSection("", "Guassian");
  gaussian.setAttribute("open", true);
  gaussian.addPreviews(HTML::NodeClasses{{&analog_out.param.at(19), "bp5-inline compact"},
                                         {&analog_out.param.at(20), "bp5-inline compact"}});
  analog_in.offset_correction.renderDetailsHTML(element);
  HTML& pins = element.addSection("", "Control Digital Pin");
  beam_ok.renderDetailsHTML(pins);
  foi_bb_raw.renderDetailsHTML(pins);
  HTML& outputs = element.addSection("", "Analog Outputs");
  analog_out.renderStripsHTML(outputs);
  // The section is created inside the call's argument, so outside develop mode not even its empty
  // heading appears.
  if (isDevelopMode()) torva_calibration_dac.renderDacTableHTML(outputs.addSection("", "Calibration DAC"));
  analog_out.renderLinkHTML(outputs)
      .setAttribute("class", kTorvaShareLink)
      .setAttribute("target", getName())
      .setText("Calibration");
  return element;
}

// --- windows

HTML& TORVA::AnalogInputPlotWindow::renderWindowHTML(HTML& element) const {
  node().renderBeamVoltageChartHTML(element);
  return element;
}

// The outer column takes the window's full height and scrolls, which keeps a long configuration
// inside the window. The padding sits on the inner column, so it moves with the content.
HTML& TORVA::ConfigurationWindow::renderWindowHTML(HTML& element) const {
  HTML& outer = element.addColumn("gaps");
  outer.addClass("scroll full-width");
  outer.setAttribute("style", "height: 100%;");
  node().renderConfigurationHTML(outer.addColumn("gaps padding-05"));
  return element;
}

HTML& TORVA::TableWindow::renderWindowHTML(HTML& element) const {
  node().renderTableSourcesHTML(element);
  return element;
}

HTML& TORVA::TableLineChart::renderWindowHTML(HTML& element) const {
  return table_line_chart::render_figure(element, *this);
}
