#include "products/gql/GQL.h"

#include <string>

#include "core/NodeFactory.h"
#include "core/SelectIO.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<GQL> GQL_registration("gql");

VTree gql_tree(const VTree& tree) {
  return VTree().set("label", "GQL").set("detail", "GQL Demonstration").merge(tree);
}

VTree color_picker(Vertex* owner, const char* name, const char* label, const char* color) {
  return member::tree(owner, name, label).set("value", color).set("store", "config");
}

// The root's operation-mode select, none without a root or administration.
SelectIO* mode_select(const Vertex& node) {
  Vertex* root = const_cast<Vertex*>(node.getRoot());
  Vertex* admin = root ? root->findChild("admin") : nullptr;
  Vertex* mode = admin ? admin->findChild("mode") : nullptr;
  return mode ? dynamic_cast<SelectIO*>(mode) : nullptr;
}

}  // namespace

GQL::GQL(const VTree& tree)
    : EV370Micro(gql_tree(tree), Derived{}),
      database(kDatabasePath),
      beam_plot(member::tree(this, "beam_plot", "Beam Plot")),
      run_preset(member::tree(this, "run_preset", "Run Preset")),
      results(member::tree(this, "results", "Results")),
      database_workspace(member::tree(this, "database", "Database")),
      setting(member::tree(this, "setting", "Setting")),
      process_run_preset(member::tree(this, "process_run_preset", "Process Run Preset",
                                      "The thread dedicated to processing Run Preset task.")
                             .set("hidden", "true")),
      operation_mode(member::tree(this, "operation_mode", "Operation Mode")),
      compare_btn(member::tree(this, "compare_btn", "Compare").set("icon", "duplicate")),
      promote_btn(member::tree(this, "promote_btn", "Save as Reference", "Promote selected Beam Data to Master Data.")
                      .set("icon", "star")
                      .set("confirm/value", "true")),
      current_data_set(member::tree(this, "current_data_set", "Actual Beam").set("hidden", "true")),
      master_data_set(member::tree(this, "master_data_set", "Reference Beam").set("hidden", "true")),
      compare_data_set(member::tree(this, "compare_data_set", "Compare Beam").set("hidden", "true")),
      user_tolerances(member::tree(this, "user_tolerances", "User Tolerances")),
      detector_data(member::tree(this, "detector_data", "Detector Data")),
      run_preset_settings(member::tree(this, "run_preset_settings", "Run Preset Settings")),
      gql_gaussian_fit(member::tree(this, "gql_gaussian_fit", "Gaussian Fit"), GQLDataSet::kChannels),
      expected_energy_input(member::tree(this, "expected_energy_input", "Expected Energy")
                                .set("units", "Mev")
                                .set("store", "config")
                                .set("value", "0")
                                .set("permissions", "prescription")),
      current_gaussian_fit(member::tree(this, "current_gaussian_fit").set("hidden", "true")),
      compare_line_data(member::tree(this, "compare_line_data").set("hidden", "true")),
      run_preset_acquisition(member::tree(this, "run_preset_acquisition")
                                 .set("hidden", "true")
                                 .set("config/row_capacity/value", "100000")),
      workspace(member::tree(this, "workspace", "Workspace")),
      color_picker_line(color_picker(this, "color_picker_line", "Color Picker Line", "blue")),
      color_picker_bar(color_picker(this, "color_picker_bar", "Color Picker Bar", "gold")),
      color_picker_gaussian_fit(color_picker(this, "color_picker_gaussian_fit", "Color Picker Gaussian Fit", "red")),
      color_picker_pristine(color_picker(this, "color_picker_pristine", "Color Picker Pristine", "gold")),
      color_picker_compare(color_picker(this, "color_picker_compare", "Color Picker Compare", "green")),
      color_picker_centroid(color_picker(this, "color_picker_centroid", "Color Picker Centroid", "cobalt")),
      figure_tooltip(member::tree(this, "figure_tooltip")
                         .set("x_axis_lines_disabled/value", "true")
                         .set("gaussian_fit_disabled/value", "true")
                         .set("label_tooltip/value", "Value,Channel,Min,Max,Sum,Average")
                         .set("value_unit/value", "pC")) {
  for (AnalogInIO& channel : adc.channels) run_preset_acquisition.addChannel(channel);

  compare_btn.get(EVENT_IO_PRESSED).connect([this] { beam_plot.toggleCompare(); });
  promote_btn.get(EVENT_IO_PRESSED).connect([this] {
    beam_plot.beam_plot_detailed.loadBeams();
    database_workspace.database_overview.search();
  });
  run_preset_settings.get(EVENT_VALUE_CHANGED).connect(
      [this] { run_preset.run_preset_overview.loadRunPresetOptions(); });
  workspace.get(EVENT_NODE_INITIALIZED).connect([this] { createDefaultWorkspace(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

GQL::~GQL() { mode_link_(); }

// ------------------------------------------------------------------ start

void GQL::onInitialised() {
  setupOperationMode();
  initDetector();
  gaussian_fit.figure_tooltip.gaussian_fit_disabled.value.set(true);
  adc.data_acquisition.get(TableWindowAcquisition::kAcquisitionFinished).connect([this] {
    post([this] { database_workspace.database_overview.search(); });
  });
  color_picker_bar.value.get(EVENT_VALUE_CHANGED).connect([this] { applyColors(); });
  color_picker_line.value.get(EVENT_VALUE_CHANGED).connect([this] { applyColors(); });
  applyColors();
  gaussian_fit.enabled.value.get(EVENT_VALUE_CHANGED).connect([this] { updateAcquisitionButtons(); });
}

void GQL::initDetector() {
  detector_data.loadSelectedDetector();
  snapshotDetector();
  detector_data.exportCalibrationCsv();
  showSelectedDetector();
  detector_data.detector_selection.value.get(EVENT_VALUE_CHANGED).connect([this] {
    detector_data.loadSelectedDetector();
    snapshotDetector();
    detector_data.exportCalibrationCsv();
    run_preset.loadExpectedBars();
    showSelectedDetector();
  });
  detector_data.get(GQLDetector::EVENT_DETECTOR_DELETED).connect([this] {
    detector_data.loadSelectedDetector();
    showSelectedDetector();
  });
}

void GQL::showSelectedDetector() {
  const std::string label = detector_data.detector_selection.getSelectedLabel();
  beam_plot.beam_plot_detailed.selected_detector_mode.value.set(label);
  run_preset.run_preset_overview.selected_detector_mode.value.set(label);
  database_workspace.database_overview.selected_detector_mode.value.set(label);
}

void GQL::snapshotDetector() {
  GQLDataSet::CollectedDetector& collected = current_data_set.collected_detector;
  collected.nickname.value.set(detector_data.nickname.value.get());
  collected.serial_number.value.set(detector_data.serial_number.value.get());
  collected.variant.value.set(detector_data.variant.getSelectedLabel());
  collected.accessory.value.set(detector_data.accessory.value.get() ? "1" : "0");
  collected.filter_thickness.value.set(detector_data.filter_thickness.value.get());
  collected.filter_sigma.value.set(detector_data.filter_sigma.value.get());
  for (std::size_t i = 0; i < GQLDataSet::kChannels; ++i)
    collected.calibrations[i].value.set(detector_data.calibrations[i].value.get());
}

// ------------------------------------------------------------------ operation mode

void GQL::OperationModeHandler::operator()() const {
  const SelectIO* mode = mode_select(*product_);
  if (!mode) return;
  Vertex* option = const_cast<SelectIO*>(mode)->findChild(mode->value.get());
  const auto* button = option ? dynamic_cast<const ButtonIO*>(option) : nullptr;
  if (!button) return;
  ButtonIO& shown = product_->operation_mode;
  shown.label.set(button->getLabel());
  shown.color.set(button->color.get());
  shown.icon.set(button->icon.get());
}

void GQL::setupOperationMode() {
  SelectIO* mode = mode_select(*this);
  if (!mode) return;
  static constexpr const char* kColors[][2] = {{"develop", "red"}, {"product", "green"}, {"medical", "blue"}};
  for (const auto& entry : kColors)
    if (auto* option = dynamic_cast<Node*>(mode->findChild(entry[0]))) option->color.set(entry[1]);
  const OperationModeHandler handler(this);
  handler();
  mode_link_();
  mode_link_ = mode->value.get(EVENT_VALUE_CHANGED).connect(handler);
}

// ------------------------------------------------------------------ colours and buttons

void GQL::applyColors() {
  const std::string bar = color_picker_bar.value.get();
  for (AnalogInIO& channel : adc.channels) channel.user_color.value.set(bar);
  const std::string line = color_picker_line.value.get();
  for (AnalogIO& channel : results.selected_dataset.channels) channel.color.set(line);
  for (AnalogIO& channel : database_workspace.database_detailed.detailed_data.channels) channel.color.set(line);
}

void GQL::updateAcquisitionButtons() {
  const bool off = !gaussian_fit.enabled.value.get();
  adc.data_acquisition.collect_button.readonly.set(off);
  adc.data_acquisition.cancel_button.readonly.set(off);
  run_preset.run_preset_restart.readonly.set(off);
  const RunPresetOverview& overview = run_preset.run_preset_overview;
  const long long row = overview.selected_row_index.value.get();
  const bool chosen = row >= 0 && static_cast<unsigned long long>(row) < overview.rows.value.get();
  run_preset.retake.readonly.set(off || !chosen);
}

// ------------------------------------------------------------------ cycle

void GQL::processCycle() { EV370Micro::processCycle(); }
