// The ion-chamber simulator product on the simulated AM335x under the
// program's root: its defaults and children, the control-point columns, the
// high-voltage enable line, the beam-voltage source, its start (pads, GPIO
// steps, labels, the root's period, the log line), the controller's block in
// the PRU shared RAM, its pages, windows and default layouts.
#include "products/TORVA.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "products/ProductUnderRoot.h"
#include "sim/GpioBank.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"

namespace {

// Physical base address of the GPIO1 registers. The start test treats the 0x1000 bytes from here
// as the bank when it sorts the logged writes.
constexpr std::uint64_t kTorvaGpio1 = 0x4804C000;

// Tests start the product themselves through startCountingPeriodChanges(), because some must act
// before the start, such as clearing the write log, and one passes its own configuration. The two
// names given to the base are also the install values expected of pru0 and pru1.
struct TorvaUnderRoot : test::ProductUnderRoot<TORVA> {
  TorvaUnderRoot() : ProductUnderRoot("torva", {"torva_pru0", "torva_pru1"}) {}

  std::uint8_t* shared() { return product->pruss.shared_ram.load(); }
  // The model is looked up by name and dereferenced at once, so the simulated memory must hold a
  // bank called "gpio1".
  sim::GpioBank& gpio1() { return *simulated->memory().model<sim::GpioBank>("gpio1"); }
  // Starts counting the value changes of io from now on and returns a handle for count(), not the
  // count itself. The callback shares ownership of its counter, so the integer stays valid when
  // counters_ grows, and also when counters_ is destroyed ahead of the base class's product.
  int changes(IOBase& io) {
    auto count = std::make_shared<int>(0);
    io.get(EVENT_VALUE_CHANGED).connect([count] { ++*count; });
    counters_.push_back(count);
    return static_cast<int>(counters_.size() - 1);
  }
  // The argument must be a handle returned by changes(), as the index is not range-checked.
  int count(int counter) { return *counters_[counter]; }

 private:
  std::vector<std::shared_ptr<int>> counters_;
};

// The order is part of the expectation. Places 4 to 7, 10 and 11, counted from 0, carry the
// chamber and the plane; the other eight names stay the same whatever is selected.
const std::vector<std::string> kTorvaDefaultColumns = {
    "spot_no",         "layer_id",        "ic3_current_high_cmd", "ic3_current_low_cmd", "ic1_position_x_min",
    "ic1_position_x_max", "ic1_sigma_x_min", "ic1_sigma_x_max",   "map_checksum",        "ic3_current_cmd",
    "ic1_position_x",  "ic1_sigma_x",     "ic_spot_duration",     "beam_current_amp"};

TEST_F(TorvaUnderRoot, TheDefaultsAndTheChildren) {
  EXPECT_TRUE(NodeFactory::has("torva"));
  EXPECT_TRUE(NodeFactory::has("TORVA"));
  EXPECT_TRUE(NodeFactory::has("torva_analog_in"));
  startCountingPeriodChanges();
  EXPECT_EQ(product->getLabel(), "TORVA");
  EXPECT_EQ(product->detail.get(), "Data aquisition and control module.");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "torva_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "torva_pru1");

  EXPECT_EQ(product->poll.rate.value.get(), 50.0);
  EXPECT_EQ(product->analog_in.getLabel(), "Calibration Input");
  EXPECT_TRUE(product->analog_in.active_adc_channel_[0].isTrue());
  EXPECT_EQ(product->analog_in.active_adc_channel_[0].getLabel(), "Beam Voltage");
  // Of the eight channels only the one at index 0 starts active.
  for (std::size_t k = 1; k < 8; ++k) EXPECT_FALSE(product->analog_in.active_adc_channel_[k].value.get()) << k;
  EXPECT_EQ(product->analog_out.getLabel(), "Calibration Output");
  EXPECT_EQ(product->hv_enable.getLabel(), "HV ENABLE");
  EXPECT_FALSE(product->hv_enable.value.get());

  struct Select {
    const SelectIO* select;
    const char* label;
    const char* detail;
    const char* value;
    std::vector<std::pair<std::string, std::string>> options;
  } selects[] = {
      {&product->ey730_ic, "EY730 IC", "Used for EY730 input simulator IC1 or IC2", "ic1",
       {{"ic1", "EY730 IC1"}, {"ic2", "EY730 IC2"}}},
      {&product->ey730_strip, "EY730 Strip", "Used for EY730 input simulator Strip X or Strip Y", "x",
       {{"x", "EY730 Strip X"}, {"y", "EY730 Strip Y"}}},
  };
  for (const Select& s : selects) {
    EXPECT_EQ(s.select->getLabel(), s.label);
    EXPECT_EQ(s.select->detail.get(), s.detail);
    EXPECT_EQ(s.select->value.get(), s.value);
    EXPECT_EQ(s.select->store.get(), "config");
    // An assertion and not an expectation, because the loop below indexes two options and must not
    // run on a shorter list.
    ASSERT_EQ(s.select->options().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(s.select->options()[i]->getName(), s.options[i].first);
      EXPECT_EQ(s.select->options()[i]->getLabel(), s.options[i].second);
      // options() hands out a more general type, so the cast proves that each choice really is a
      // button.
      EXPECT_NE(dynamic_cast<const ButtonIO*>(s.select->options()[i]), nullptr);
    }
  }
  EXPECT_EQ(product->control_point_table.getLabel(), "Control Point Table");
  EXPECT_EQ(product->dose_controller.getLabel(), "Dose Controller");
  EXPECT_EQ(product->dose_controller.icon.get(), "prescription");
  EXPECT_EQ(product->torva_calibration_dac.getLabel(), "TORVA Calibration");
  EXPECT_FALSE(product->figure_tooltip.x_axis_lines_disabled.value.get());

  EXPECT_EQ(product->beam_ok.getLabel(), "BEAM OK");
  EXPECT_EQ(product->beam_ok.symbol.get(), "beam_ok");
  EXPECT_EQ(product->beam_ok_pin.getPath(), "/torva/beam_ok/bnc_digital_pin");
  EXPECT_EQ(product->beam_ok_pin.register_offset.value.get(), 0x44E10830u);
  EXPECT_EQ(product->foi_bb_raw.getLabel(), "FOI_BB_RAW");
  EXPECT_EQ(product->foi_bb_raw.symbol.get(), "foi_bb_raw");
  EXPECT_EQ(product->foi_bb_raw_pin.getPath(), "/torva/foi_bb_raw/foi_bb_raw_pin");
  EXPECT_EQ(product->foi_bb_raw_pin.register_offset.value.get(), 0x44E10834u);

  struct Window {
    const Node* window;
    const char* label;
    const char* icon;
  } windows[] = {{&product->analog_input_plot_window, "Analog Input Plot", "timeline-line-chart"},
                 {&product->configuration_window, "Device Configuration", "cog"},
                 {&product->table_window, "Table", "th"},
                 {&product->table_line_chart_window, "Table Line Chart", "series-filtered"},
                 {&product->process_control_workspace, "Process Control", "code-block"}};
  for (const Window& w : windows) {
    EXPECT_EQ(w.window->getLabel(), w.label);
    EXPECT_EQ(w.window->icon.get(), w.icon);
  }
  // The layout test at the end of the file reads the workspace from this same path.
  EXPECT_EQ(product->process_control_workspace.url.value.get(), "/root/config/workspaces/process_control_workspace.json");
  EXPECT_TRUE(product->process_control_workspace.enabled.value.get());

  // The acquisition window holds the product's three float columns.
  const TableConfig& config = product->data_acquisition.config;
  EXPECT_EQ(config.row_capacity.value.get(), 1000000u);
  // The lists below run in parallel: entry i of the names, formats, hidden flags and types
  // describes column i, so each must have as many entries as this count.
  EXPECT_EQ(config.column_count.value.get(), 3u);
  EXPECT_EQ(config.column_names.value.get(), (std::vector<std::string>{"Time", "beam_enable", "run_signal"}));
  EXPECT_EQ(config.column_format.value.get(), (std::vector<std::string>{".4f", ".4f", ".4f"}));
  EXPECT_EQ(config.column_hiddens.value.get(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(config.column_types.value.get(), (std::vector<int>{3, 3, 3}));
}

TEST_F(TorvaUnderRoot, TheColumnsFollowTheChamberAndThePlane) {
  startCountingPeriodChanges();
  VectorIO<std::string>& columns = product->control_point_table.ordered_column_names;
  EXPECT_EQ(columns.value.get(), kTorvaDefaultColumns);
  EXPECT_EQ(TORVA::controlPointColumns("ic1", "x"), kTorvaDefaultColumns);

  // Connected after the start, so the change that first filled the list is not counted.
  const int changed = changes(columns);
  product->ey730_ic.value.set("ic2");
  product->ey730_strip.value.set("y");
  // Each selection recomputes the list at once. Place 4 goes from ic1_position_x_min to
  // ic2_position_x_min and then to ic2_position_y_min, which makes two signals.
  EXPECT_EQ(count(changed), 2);
  const std::vector<std::string> names = columns.value.get();
  ASSERT_EQ(names.size(), 14u);
  const std::vector<std::pair<std::size_t, std::string>> at = {
      {4, "ic2_position_y_min"}, {5, "ic2_position_y_max"}, {6, "ic2_sigma_y_min"},
      {7, "ic2_sigma_y_max"},    {10, "ic2_position_y"},    {11, "ic2_sigma_y"}};
  for (const auto& [i, name] : at) EXPECT_EQ(names[i], name) << i;
  for (std::size_t i : {0u, 1u, 2u, 3u, 8u, 9u, 12u, 13u}) EXPECT_EQ(names[i], kTorvaDefaultColumns[i]) << i;

  // The option already selected, and a recomputation of the same list,
  // signal nothing.
  product->ey730_ic.value.set("ic2");
  product->defineControlPointColumns();
  EXPECT_EQ(count(changed), 2);
}

TEST_F(TorvaUnderRoot, HighVoltageEnableDrivesItsLineAndZeroesTheCommand) {
  startCountingPeriodChanges();
  EXPECT_TRUE(gpio1().outputEnabled(0));
  // The line works inverted: high means the high voltage is off, low means it is on.
  EXPECT_TRUE(gpio1().level(0)) << "the high voltage starts off";

  // A nonzero command is put in before each switch, 500 here and 300 below, so that the 0.0 read
  // afterwards can only come from the switching. Both directions reset it, so no earlier command
  // carries over.
  product->analog_out.hv.value.set(500.0);
  product->hv_enable.value.set(true);
  EXPECT_FALSE(product->gpio1_0.command.value.get());
  EXPECT_FALSE(gpio1().level(0));
  EXPECT_EQ(product->analog_out.hv.value.get(), 0.0);

  product->analog_out.hv.value.set(300.0);
  product->hv_enable.value.set(false);
  EXPECT_TRUE(product->gpio1_0.command.value.get());
  EXPECT_TRUE(gpio1().level(0));
  EXPECT_EQ(product->analog_out.hv.value.get(), 0.0);
}

TEST_F(TorvaUnderRoot, TheBeamVoltageFollowsItsSource) {
  startCountingPeriodChanges();
  TORVAAnalogOut& out = product->analog_out;
  EXPECT_EQ(out.beam_voltage_source.value.get(), "manual_mode");
  out.manual_beam_voltage.value.set(0.7);
  product->channel_1.value.set(0.3);
  // The source is applied in evaluate() and not when a value is set, so each step of this test
  // needs its own call before the beam voltage can be read.
  product->evaluate();
  EXPECT_EQ(out.beam_voltage.value.get(), 0.7);

  out.beam_voltage_source.value.set("analog_in_mode");
  EXPECT_EQ(out.beam_voltage.value.get(), 0.7) << "only at the next evaluation";
  product->evaluate();
  // The channel holds a float while the beam voltage is a double. 0.3 therefore arrives as about
  // 0.300000012, and comparing it exactly with the double 0.3 would fail. The manual 0.7 never
  // passes through a float and compares as it is.
  EXPECT_EQ(out.beam_voltage.value.get(), static_cast<double>(0.3f));
  // -0.25 has an exact binary form, so it needs no cast. It also shows that a negative reading is
  // passed on unclamped.
  product->channel_1.value.set(-0.25);
  product->evaluate();
  EXPECT_EQ(out.beam_voltage.value.get(), -0.25);

  // The manual value was left alone while the input was the source, so switching back brings 0.7
  // again.
  out.beam_voltage_source.value.set("manual_mode");
  product->evaluate();
  EXPECT_EQ(out.beam_voltage.value.get(), 0.7);
}

TEST_F(TorvaUnderRoot, TheStartWritesThePadsThenTheLinesAndSetsItsTexts) {
  // Drops what was logged before the start, so that the log read below begins with the product's
  // own writes.
  simulated->memory().clearWriteLog();
  // Must exist before the start, since the start prints the line examined at the end.
  test::CapturedOutput output;
  EXPECT_EQ(startCountingPeriodChanges(), 1);
  // Address and value of each pad in the order expected. The later comparison covers order, values
  // and number, so a listed pad written twice or too early fails. A write to an address outside
  // this list is not collected.
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> pads = {
      {0x44E10814, 0x2F}, {0x44E10880, 0x2E}, {0x44E108E4, 0x0D}, {0x44E108EC, 0x0D}, {0x44E108E8, 0x15},
      {0x44E1087C, 0x0F}, {0x44E1083C, 0x2E}, {0x44E108C8, 0x6F}, {0x44E108C4, 0x17}, {0x44E108D8, 0x17},
      {0x44E10870, 0x17}, {0x44E10800, 0x17}, {0x44E10884, 0x05}, {0x44E108A0, 0x05}, {0x44E108A8, 0x05},
      {0x44E108AC, 0x05}, {0x44E108B0, 0x05}, {0x44E108B4, 0x05}, {0x44E108B8, 0x05}, {0x44E108BC, 0x05},
      {0x44E108A4, 0x05}, {0x44E108C0, 0x17}, {0x44E109AC, 0x05}, {0x44E1099C, 0x05}, {0x44E10998, 0x05},
      {0x44E10990, 0x05}, {0x44E109A4, 0x2E}, {0x44E10994, 0x2E}};
  std::vector<std::pair<std::uint64_t, std::uint32_t>> written;
  // Positions in the log count from 1, because index is raised before use. That leaves 0 free to
  // mean "not seen yet".
  std::size_t last_pad = 0, first_line = 0, index = 0;
  // On this chip a set OE bit makes the line an input. Starting from all ones means bit 0 reads as
  // an output only if a logged write really cleared it.
  std::uint32_t oe = 0xFFFFFFFF;
  bool raised = false;
  for (const auto& write : simulated->memory().writeLog()) {
    ++index;
    const bool pad = std::any_of(pads.begin(), pads.end(), [&](const auto& p) { return p.first == write.physical; });
    if (pad) {
      written.emplace_back(write.physical, write.value);
      last_pad = index;
    }
    // Takes the first GPIO1 write that follows any pad write. One that fell between two pads would
    // be caught: with pads up to position 32 and a line write at 20, the check 20 > 32 below
    // fails.
    if (last_pad != 0 && write.physical >= kTorvaGpio1 && write.physical < kTorvaGpio1 + 0x1000 && first_line == 0)
      first_line = index;
    // Line writes ahead of the first pad do not count towards the final state of GPIO1_0, which
    // must be set up again once the pads have begun.
    if (last_pad == 0) continue;
    if (write.physical == kTorvaGpio1 + sim::GpioBank::OE) oe = write.value;
    // DATAOUT replaces the level of the whole bank, so bit 0 counts whether it is set or not. The
    // set and clear registers act only on the bits written as 1, hence the extra condition in the
    // next two lines. The last matching write decides.
    if (write.physical == kTorvaGpio1 + sim::GpioBank::DATAOUT) raised = (write.value & 1u) != 0;
    if (write.physical == kTorvaGpio1 + sim::GpioBank::SETDATAOUT && (write.value & 1u)) raised = true;
    if (write.physical == kTorvaGpio1 + sim::GpioBank::CLEARDATAOUT && (write.value & 1u)) raised = false;
  }
  EXPECT_EQ(written, pads);
  // This fails too when no line was written at all, because first_line is then still 0.
  EXPECT_GT(first_line, last_pad) << "the lines are set after the pads";
  EXPECT_EQ(oe & 1u, 0u) << "GPIO1_0 is an output";
  EXPECT_TRUE(raised) << "GPIO1_0 is driven high after the pads";
  // The replay above judged the writes; these checks ask the simulated bank for the state it ended
  // in.
  EXPECT_TRUE(gpio1().outputEnabled(0));
  EXPECT_TRUE(gpio1().level(0));
  EXPECT_FALSE(gpio1().outputEnabled(5)) << "GPIO1_5 is an input";
  EXPECT_FALSE(gpio1().level(4)) << "GPIO1_4 low";

  EXPECT_EQ(root->evaluate_period.value.get(), 10u);
  EXPECT_EQ(product->figure_tooltip.time_unit.value.get(), "ms");
  EXPECT_EQ(product->figure_tooltip.value_unit.value.get(), "V");
  EXPECT_EQ(product->figure_tooltip.period.value.get(), "");
  EXPECT_EQ(product->gpio2_5.getLabel(), "Digital In 1");
  EXPECT_EQ(product->gpio2_3.getLabel(), "Digital In 4");
  EXPECT_EQ(product->gpio1_6.getLabel(), "Digital out 1");
  EXPECT_EQ(product->gpio1_3.getLabel(), "Digital out 4");
  EXPECT_EQ(product->channel_2.units.get(), "V");
  EXPECT_EQ(product->channel_2.getLabel(), "Analog High Voltage");
  EXPECT_EQ(product->channel_1.getLabel(), "Analog Beam Voltage");
  EXPECT_EQ(product->channel_1.color.get(), "blue");
  EXPECT_EQ(product->beam_ok_pin.mux_mode.value.get(), 7);
  EXPECT_EQ(product->foi_bb_raw_pin.mux_mode.value.get(), 7);

  const std::string text = output.text();
  const auto started = text.find("TORVA Started");
  ASSERT_NE(started, std::string::npos) << text;
  // Cuts out the part of the log line that precedes the message. With the message at 40 and the
  // last newline at 9, it takes 30 characters from 10. Without an earlier newline, rfind gives
  // npos: npos + 1 wraps to 0 and the length wraps to started, so the cut begins at the start of
  // the text.
  const std::string line = text.substr(text.rfind('\n', started) + 1, started - text.rfind('\n', started) - 1);
  EXPECT_NE(line.find(" torva.cpp:"), std::string::npos) << line;
  EXPECT_EQ(text.find("Error: "), std::string::npos) << text;
}

TEST_F(TorvaUnderRoot, TheControllerBlockIsBoundInTheSharedRAM) {
  startCountingPeriodChanges();
  ASSERT_NE(shared(), nullptr);
  auto* block = reinterpret_cast<std::uint8_t*>(product->dose_controller.registers());
  // The controller's block and the table's header share one RAM area at fixed byte offsets, the
  // header 4 bytes after the block's start. Moving either one shows up here.
  EXPECT_EQ(block, shared() + 3432);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(product->control_point_table.table.sharedHeader()), shared() + 3436);
  // Another clear rebinds nothing.
  product->pruss.clearSharedRAM();
  // Clearing the RAM again must leave the controller at the address it already had.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(product->dose_controller.registers()), block);
}

TEST_F(TorvaUnderRoot, WithoutASharedRAMTheProductStartsAndRenders) {
  test::CapturedOutput output;
  // A register offset of 0 leaves the shared RAM unmapped, so registers() stays null. Polling,
  // evaluating and rendering must all cope with that, and the start must still set the period and
  // log its line.
  startCountingPeriodChanges(VTree().set("pruss/register_offset/value", "0"));
  EXPECT_FALSE(product->pruss.isSharedRAMMapped());
  EXPECT_EQ(product->dose_controller.registers(), nullptr);
  EXPECT_EQ(root->evaluate_period.value.get(), 10u);
  product->analog_in.pollInputs();
  product->evaluate();
  HTML page("div");
  product->renderHTML(page);
  EXPECT_NE(test::written(page).find("Guassian"), std::string::npos);
  EXPECT_TRUE(output.contains("TORVA Started"));
}

TEST_F(TorvaUnderRoot, ThePages) {
  startCountingPeriodChanges();
  HTML chart("div");
  product->renderBeamVoltageChartHTML(chart);
  const auto figures = test::all(chart, "figure");
  // Asserted, since figures[0] is used straight afterwards.
  ASSERT_EQ(figures.size(), 1u);
  const HTML& figure = *figures[0];
  EXPECT_EQ(test::attr(figure, "class"), "column grow-1");
  EXPECT_EQ(test::attr(figure, "right-axis-label-text"), "V");
  EXPECT_EQ(test::attr(figure, "bottom-axis-label-text"), "Analog Beam Voltage");
  EXPECT_EQ(test::attr(figure, "bottom-axis-domain-max"), "30");
  EXPECT_EQ(test::attr(figure, "tooltip-data-path"), product->figure_tooltip.getPath());
  std::vector<std::string> paths;
  // Collects the paths named inside the figure, to prove that the chart really refers to the
  // beam-voltage channel and does not merely carry its label.
  test::collect_paths(figure, paths);
  EXPECT_NE(std::find(paths.begin(), paths.end(), product->channel_1.getPath()), paths.end());

  HTML links("div");
  product->renderLinksHTML(links);
  const std::string links_text = test::written(links);
  EXPECT_NE(links_text.find("path=\"/torva/plot\""), std::string::npos) << links_text;
  EXPECT_NE(links_text.find("Time Series Plot"), std::string::npos);
  EXPECT_NE(links_text.find("timeline-line-chart"), std::string::npos);

  HTML value("div");
  product->renderValueHTML(value);
  const std::string value_text = test::written(value);
  for (const char* label : {"Beam Voltage", "Manual Beam Voltage", "Analog Beam Voltage", "Calibration"})
    EXPECT_NE(value_text.find(label), std::string::npos) << label;
  EXPECT_NE(value_text.find("bp5-icon-share"), std::string::npos);

  // Renders into a new page on each call, because the same configuration is compared before and
  // after the admin mode changes.
  auto configuration = [this] {
    HTML page("div");
    product->renderConfigurationHTML(page);
    return test::written(page);
  };
  const std::string develop = configuration();
  for (const char* text : {"Guassian", "Control Digital Pin", "Analog Outputs", "Calibration DAC"})
    EXPECT_NE(develop.find(text), std::string::npos) << text;
  // The casts give the list one common element type, since parameters and pins are of different
  // classes. Looking for paths instead of labels shows that these very nodes are on the page.
  for (const Node* node : {static_cast<const Node*>(&product->analog_out.param.at(19)),
                           static_cast<const Node*>(&product->analog_out.param.at(20)),
                           static_cast<const Node*>(&product->beam_ok),
                           static_cast<const Node*>(&product->foi_bb_raw)})
    EXPECT_NE(develop.find(node->getPath()), std::string::npos) << node->getPath();
  // The sections have a fixed order, checked by where each title first occurs.
  EXPECT_LT(develop.find("Guassian"), develop.find("Control Digital Pin"));
  EXPECT_LT(develop.find("Control Digital Pin"), develop.find("Analog Outputs"));
  // In this mode the calibration section disappears while the outputs stay.
  root->admin.mode.value.set("product");
  const std::string product_mode = configuration();
  EXPECT_EQ(product_mode.find("Calibration DAC"), std::string::npos);
  EXPECT_NE(product_mode.find("Analog Outputs"), std::string::npos);

  HTML window("div");
  product->table_line_chart_window.renderWindowHTML(window);
  const auto tables = test::all(window, "x-table-figure");
  ASSERT_EQ(tables.size(), 1u);
  // The window is named by its path with "/io" in front, the same prefix under which the demo test
  // fetches nodes.
  EXPECT_EQ(test::attr(*tables[0], "window-path"), "/io" + product->table_line_chart_window.getPath());
  EXPECT_EQ(test::attr(*tables[0], "right-axis-padding"), "80");

  HTML plot("div");
  product->analog_input_plot_window.renderWindowHTML(plot);
  EXPECT_EQ(test::all(plot, "figure").size(), 1u);
  HTML sources("div");
  product->table_window.renderWindowHTML(sources);
  EXPECT_EQ(test::all(sources, "x-table").size(), 1u);
  HTML config_window("div");
  product->configuration_window.renderWindowHTML(config_window);
  EXPECT_NE(test::written(config_window).find("Analog Outputs"), std::string::npos);
}

TEST_F(TorvaUnderRoot, AWindowWithoutItsOwnLabelAndIconShowsTheProducts) {
  startCountingPeriodChanges();
  // The tree names the product as parent but gives no label or icon, which is what makes the
  // window fall back on the product's.
  TORVA::TableWindow window(VTree(product.get()).set("name", "bare_window"), *product);
  // The window is created after the product has started, so it is started by hand here, and
  // stopped by hand before it goes out of scope.
  window.init();
  EXPECT_EQ(window.getLabel(), "TORVA");
  // The fallback has two stages: the product's icon, or "modal" when the product has none.
  EXPECT_EQ(window.icon.get(), product->icon.get().empty() ? "modal" : product->icon.get());
  window.stop();
}

// A layout file's node: its direction and scale, or its window's URL.
void torva_expect_split(const nlohmann::json& node, const char* direction, double scale) {
  // value() returns the default for a missing key, so an absent direction or scale gives a failed
  // comparison with the node's text and not an exception.
  EXPECT_EQ(node.value("direction", ""), direction) << node.dump();
  EXPECT_DOUBLE_EQ(node.value("scale", 0.0), scale) << node.dump();
}

TEST_F(TorvaUnderRoot, TheDefaultLayoutsInTheWorkspaceFiles) {
  startCountingPeriodChanges();
  // The "nodes" part is copied out of the parsed file, which is only a temporary in this
  // statement.
  const nlohmann::json home = nlohmann::json::parse(device.read("/root/config/workspaces/home_workspace.json"))["nodes"];
  torva_expect_split(home, "row", 75);
  EXPECT_EQ(home["first"].value("url", ""), product->analog_input_plot_window.getURLPath());
  // Both layouts keep the configuration window second; they differ in the first window, the plot
  // at home and the table for process control.
  EXPECT_EQ(home["second"].value("url", ""), product->configuration_window.getURLPath());
  const nlohmann::json process = nlohmann::json::parse(
      device.read("/root/config/workspaces/process_control_workspace.json"))["nodes"];
  torva_expect_split(process, "row", 75);
  EXPECT_EQ(process["first"].value("url", ""), product->table_window.getURLPath());
  EXPECT_EQ(process["second"].value("url", ""), product->configuration_window.getURLPath());
}

}  // namespace
