/*
 * Evaluates beams from a multichannel detector, live and after an acquisition, and keeps them in a
 * database. Each cycle turns channel readings and the running fit into beam quantities and judges
 * them against the loaded reference; a finished acquisition is summed, fitted, judged by the same
 * limits and stored. Both paths share the quantity formulas, the selected detector's calibrations,
 * the tolerances and `master_data_set`, whose mean energy of 0 stands for no reference. A `busy`
 * flag holds back the live evaluation while a beam is being stored. Promoting a stored beam makes
 * it the reference for both paths.
 */
#include "products/gql/GQL.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "core/NodeFactory.h"
#include "core/SelectIO.h"
#include "core/member.h"
#include "std/logging.h"
#include "std/unit_table.h"
#include "std/xtime.h"
#include "products/gql/gql_schema.h"

namespace {

// Runs during static initialisation, so the type is registered under "gql" before main starts.
NodeFactory::Registration<GQL> GQL_registration("gql");

VTree gql_tree(const VTree& tree) {
  return VTree().set("label", "GQL").set("detail", "GQL Demonstration").merge(tree);
}

VTree color_picker(Vertex* owner, const char* name, const char* label, const char* color) {
  return member::tree(owner, name, label).set("value", color).set("store", "config");
}

// The root's operation-mode select, none without a root or administration.
SelectIO* mode_select(const Vertex& node) {
  // The const_cast lets the const mode handler and the non-const setup share this lookup. Each
  // step tolerates a missing node, so callers have one null result to check.
  Vertex* root = const_cast<Vertex*>(node.getRoot());
  Vertex* admin = root ? root->findChild("admin") : nullptr;
  Vertex* mode = admin ? admin->findChild("mode") : nullptr;
  return mode ? dynamic_cast<SelectIO*>(mode) : nullptr;
}

}  // namespace

// Builds the node tree and connects the handlers. Work that depends on started nodes waits in
// EVENT_NODE_INITIALIZED handlers, because at this point the children are merely constructed.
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
  // The channels join in index order, the same order the rest of the code uses for calibrations
  // and data columns.
  for (AnalogInIO& channel : adc.channels) run_preset_acquisition.addChannel(channel);

  compare_btn.get(EVENT_IO_PRESSED).connect([this] { beam_plot.toggleCompare(); });
  // The promotion comes first because both reloads read the store; the other way round they would
  // still show the beam with its former type. They also run when the promotion did nothing.
  promote_btn.get(EVENT_IO_PRESSED).connect([this] {
    promoteToReference();
    beam_plot.beam_plot_detailed.loadBeams();
    database_workspace.database_overview.search();
  });
  run_preset_settings.get(EVENT_VALUE_CHANGED).connect(
      [this] { run_preset.run_preset_overview.loadRunPresetOptions(); });
  // The input starts before the beam list, whose tables the lookup reads;
  // a value the start passes restore is looked up once the input has started.
  expected_energy_input.get(EVENT_NODE_INITIALIZED).connect([this] {
    beam_plot.beam_plot_detailed.createTables();
    findReferenceBeam(expected_energy_input.value.get());
    expected_energy_input.value.get(EVENT_VALUE_CHANGED).connect(
        [this] { findReferenceBeam(expected_energy_input.value.get()); });
  });
  workspace.get(EVENT_NODE_INITIALIZED).connect([this] { createDefaultWorkspace(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

// The mode select belongs to the root's admin branch and can outlive this node. Its handler holds
// a plain pointer to this object, so the link has to end here.
GQL::~GQL() { mode_link_(); }

// ------------------------------------------------------------------ start

void GQL::onInitialised() {
  // The mode and the detector are set up before the acquisition handler is connected, so an
  // analysis started by it finds calibrations loaded and a detector chosen.
  setupOperationMode();
  initDetector();
  gaussian_fit.figure_tooltip.gaussian_fit_disabled.value.set(true);
  // The analysis is posted instead of run inside the event. The search follows it in the same
  // task, so the overview is refreshed after the new beam has been stored.
  adc.data_acquisition.get(TableWindowAcquisition::kAcquisitionFinished).connect([this] {
    post([this] {
      analyzeBeam();
      database_workspace.database_overview.search();
    });
  });
  // Both pickers lead to the same function, which reads both colours again. The direct call below
  // applies the configured colours once without waiting for a change.
  color_picker_bar.value.get(EVENT_VALUE_CHANGED).connect([this] { applyColors(); });
  color_picker_line.value.get(EVENT_VALUE_CHANGED).connect([this] { applyColors(); });
  applyColors();
  gaussian_fit.enabled.value.get(EVENT_VALUE_CHANGED).connect([this] { updateAcquisitionButtons(); });
}

// Order matters here: loading fills the fields of detector_data, and the snapshot then copies
// those fields. Taken earlier, the snapshot would describe the previously selected detector.
void GQL::initDetector() {
  detector_data.loadSelectedDetector();
  snapshotDetector(current_data_set.collected_detector);
  detector_data.exportCalibrationCsv();
  showSelectedDetector();
  detector_data.detector_selection.value.get(EVENT_VALUE_CHANGED).connect([this] {
    detector_data.loadSelectedDetector();
    snapshotDetector(current_data_set.collected_detector);
    detector_data.exportCalibrationCsv();
    // The expected bars are reloaded on a change of detector, after the new calibrations are in
    // place; the initial pass above leaves them alone.
    run_preset.loadExpectedBars();
    showSelectedDetector();
  });
  detector_data.get(GQLDetector::EVENT_DETECTOR_DELETED).connect([this] {
    detector_data.loadSelectedDetector();
    showSelectedDetector();
  });
}

// Three views repeat the detector's label as their own value, so each change of selection has to
// push it to them.
void GQL::showSelectedDetector() {
  const std::string label = detector_data.detector_selection.getSelectedLabel();
  beam_plot.beam_plot_detailed.selected_detector_mode.value.set(label);
  run_preset.run_preset_overview.selected_detector_mode.value.set(label);
  database_workspace.database_overview.selected_detector_mode.value.set(label);
}

// Copies the values, so a later edit of the detector leaves an analysed beam's snapshot as it was.
// The variant is kept as its label and the accessory as "1" or "0". suppressed_channels is not
// touched; analyzeBeam fills it in afterwards.
void GQL::snapshotDetector(GQLDataSet::CollectedDetector& collected) const {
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
  // The select is looked up on each call and not kept, so the handler holds no pointer into the
  // admin branch, just the one to its product.
  const SelectIO* mode = mode_select(*product_);
  if (!mode) return;
  // The select's value is the name of one of its child nodes. That child must be a button, since
  // its label, colour and icon are what gets copied to the shown mode.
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
  // The options are coloured before the handler first runs, because the handler copies the chosen
  // option's colour. An option that is absent is passed over.
  static constexpr const char* kColors[][2] = {{"develop", "red"}, {"product", "green"}, {"medical", "blue"}};
  for (const auto& entry : kColors)
    if (auto* option = dynamic_cast<Node*>(mode->findChild(entry[0]))) option->color.set(entry[1]);
  const OperationModeHandler handler(this);
  handler();
  // Ends a link from an earlier setup before the new one replaces it; otherwise a second setup
  // would leave two handlers on the same select.
  mode_link_();
  mode_link_ = mode->value.get(EVENT_VALUE_CHANGED).connect(handler);
}

// ------------------------------------------------------------------ colours and buttons

void GQL::applyColors() {
  // The bar colour goes to the input channels as their user colour. The line colour goes to the
  // two data sets that show stored beams, in the results and in the database workspace.
  const std::string bar = color_picker_bar.value.get();
  for (AnalogInIO& channel : adc.channels) channel.user_color.value.set(bar);
  const std::string line = color_picker_line.value.get();
  for (AnalogIO& channel : results.selected_dataset.channels) channel.color.set(line);
  for (AnalogIO& channel : database_workspace.database_detailed.detailed_data.channels) channel.color.set(line);
}

// An acquisition is of no use without the Gaussian fit, so a disabled fit makes collect, cancel,
// restart and retake read-only. Retake also needs a selected row.
void GQL::updateAcquisitionButtons() {
  const bool off = !gaussian_fit.enabled.value.get();
  adc.data_acquisition.collect_button.readonly.set(off);
  adc.data_acquisition.cancel_button.readonly.set(off);
  run_preset.run_preset_restart.readonly.set(off);
  const RunPresetOverview& overview = run_preset.run_preset_overview;
  const long long row = overview.selected_row_index.value.get();
  // The sign is tested before the cast, since -1 cast to unsigned would be huge. With 5 rows,
  // indexes 0 to 4 count as chosen; -1 and 5 do not.
  const bool chosen = row >= 0 && static_cast<unsigned long long>(row) < overview.rows.value.get();
  run_preset.retake.readonly.set(off || !chosen);
}

// ------------------------------------------------------------------ cycle

void GQL::processCycle() {
  // The base cycle goes first, so that the evaluation reads the channels and the fit as this cycle
  // left them.
  EV370Micro::processCycle();
  evaluateLive();
}

// ------------------------------------------------------------------ beam quantities

namespace {

// D80 [cm] = 0.1 x (0.634 E - 26.87 + 0.003894 E^2).
constexpr double kD80Linear = 0.634, kD80Offset = 26.87, kD80Square = 0.003894, kD80Scale = 0.1;
// The straggling polynomials c0 + c1 E + c2 E^2 of the two detector variants;
// R(E) always takes the High one.
constexpr double kHighPolynomial[] = {1.30308082181028, -0.00500414637587479, 3.00110902041802e-5};
// Used for every variant value other than 1. At E = 100 it gives 1.42 - 1.65 + 1.05 = 0.82, where
// the High polynomial gives about 1.103.
constexpr double kLowPolynomial[] = {1.42, -0.0165, 1.05e-4};
constexpr double kSquareRootOfTwo = 1.4142135623730951;
// The sum row sits one second after the last sample.
constexpr float kSumRowStep = 1.0f;
constexpr std::size_t kChannels = GQLDataSet::kChannels;

// The coefficients are doubles but e and e2 arrive as floats, so the arithmetic runs in double on
// inputs already rounded to float. The caller squares e once and passes both.
double polynomial(const double (&c)[3], float e, float e2) { return c[0] + c[1] * e + c[2] * e2; }

// The charge of one integration period of a value in the sample unit; the
// converter is looked up once per use, not per value.
struct ChargeOf {
  const unit_table::Converter& to_picoampere;
  double frequency;
  // Current divided by the integration frequency is charge: 500 pA at 10 Hz gives 50 pC. A
  // frequency of 0 gives no finite number, which the finite checks then fail and stored() writes
  // as NULL.
  float operator()(double value) const { return static_cast<float>(to_picoampere(value) / frequency); }
};

// Unit and frequency are read here once, so a loop that keeps the result converts all its values
// by the same settings even if the user changes them meanwhile.
ChargeOf charge_of(const EV370ADC& adc) {
  return ChargeOf{unit_table::converter(adc.sample_units.getSelectedLabel(), "pA"),
                  adc.integration_frequency.value.get()};
}

// Writes a colour just when it differs. The live evaluation comes through here for many nodes in
// each cycle, and an unconditional write would set the same colour again and again.
void paint(Node& node, const char* colour) {
  if (node.color.isUnset() || node.color.get() != colour) node.color.set(colour);
}

// Text and colour are set together so that they cannot disagree; clearVerdict sets the third
// state, "n/a" in gray.
void set_verdict(GQLDataSet& data_set, bool pass) {
  data_set.result_state.value.set(pass ? "Pass" : "Fail");
  paint(data_set.result_state, pass ? "green" : "red");
}

bool all_finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// A number as stored: its text of that many decimals, NULL when not finite.
SqliteWrapper::Value stored(double value, std::uint8_t decimals) {
  // "%f" would print a NaN or an infinity as a word, and the column would then hold text where a
  // number belongs.
  if (!std::isfinite(value)) return nullptr;
  return GQL::formatFixed(value, decimals);
}

// The value the beam list shows: what the store keeps of it.
double listed(double value) {
  // Goes through the stored text and back, so a beam just added to the list shows the same digits
  // as after a reload: 70.98765 becomes 70.9876, cut and not rounded. Unlike stored(), it hands a
  // non-finite value back unchanged.
  if (!std::isfinite(value)) return value;
  return std::strtod(GQL::formatFixed(value, 4).c_str(), nullptr);
}

// The bound of a search as the "%f" text gives it.
double printed(double value) {
  // The bounds are rounded to six decimals, which removes binary noise from the sum or difference.
  // The buffer has room for the longest "%f" text of a double.
  char text[512];
  std::snprintf(text, sizeof text, "%f", value);
  return std::strtod(text, nullptr);
}

}  // namespace

// Looks at all eight quantities, while withinTolerances looks at the four it compares. analyzeBeam
// asks both, so a NaN centroid or sigma also fails a beam.
bool GQL::BeamQuantities::finite() const {
  return all_finite({centroid, sigma, amplitude, mean_energy, d80, energy_spread, peak_percentage,
                     theoretical_sigma});
}

// For a single value. Loops take charge_of() once and reuse it, which spares them a converter
// lookup per value.
float GQL::charge(double value) const { return charge_of(adc)(value); }

// Derives the beam quantities from a fit. m and s are in channels, with the first channel at 1; a
// and t must already be charges, and cal must hold kChannels energies. Being free of node state,
// it serves the live path and the analysis alike.
GQL::BeamQuantities GQL::quantities(float m, float s, float a, float t, const float* cal, int variant) {
  BeamQuantities out;
  out.centroid = m;
  out.sigma = s;
  out.amplitude = a;
  // The table is never read outside itself: at or before channel 1 the
  // energy is 0, at or beyond channel 128 the last entry; a mean that is no
  // number reads nothing.
  const float j = m - 1.0f;
  // 0 is also the mark for "no energy": it keeps the energy-dependent formulas below from running,
  // and withinTolerances rejects it.
  float e = 0.0f;
  if (std::isfinite(j) && j > 0.0f) {
    if (j >= static_cast<float>(kChannels - 1)) {
      e = cal[kChannels - 1];
    } else {
      // Linear interpolation between neighbouring channels. For m = 10.25, j is 9.25 and i is 9;
      // with cal[9] = 100 and cal[10] = 104 the energy is 100 + 4 x 0.25 = 101. The branch above
      // keeps i + 1 inside the table.
      const auto i = static_cast<std::size_t>(j);
      e = cal[i] + (cal[i + 1] - cal[i]) * (j - static_cast<float>(i));
    }
  }
  out.mean_energy = e;
  const float e2 = e * e;
  float r = 0.0f;
  // Without an energy d80 keeps its initial value and r stays 0, as the polynomials would give
  // nonzero results even at E = 0. For E = 100, d80 is 0.1 x (63.4 - 26.87 + 38.94) = 7.547.
  if (e > 0.0f) {
    out.d80 = static_cast<float>(kD80Scale * (kD80Linear * e - kD80Offset + kD80Square * e2));
    r = static_cast<float>(std::fabs(polynomial(kHighPolynomial, e, e2)));
  }
  // Takes the straggling out of the measured width in quadrature: s = 3 with r = 1.103 gives about
  // 2.79. When s is smaller than r the root is NaN, and the beam then fails its finite check.
  out.energy_spread = std::sqrt(s * s - r * r);
  const double denominator = static_cast<double>(a) * kSquareRootOfTwo * static_cast<double>(s);
  // The test also catches a NaN denominator, because a comparison with NaN is false; the result is
  // then 0 instead of a division by nothing useful. t = 60, a = 10 and s = 3 give about 1.414.
  out.peak_percentage = denominator > 0.0 ? static_cast<float>(static_cast<double>(t) / denominator) : 0.0f;
  if (e > 0.0f)
    out.theoretical_sigma =
        static_cast<float>(std::fabs(polynomial(variant == 1 ? kHighPolynomial : kLowPolynomial, e, e2)));
  return out;
}

// ------------------------------------------------------------------ live evaluation

void GQL::evaluateLive() {
  // The channel charges are refreshed before the early return below, so the live bars keep moving
  // while a beam is stored or the fit fails.
  const ChargeOf q = charge_of(adc);
  GQLDataSet& current = current_data_set;
  for (std::size_t k = 0; k < kChannels; ++k) {
    AnalogIO& out = current.channels[k];
    const AnalogInIO& in = adc.channels[k];
    out.value.set(q(in.value.get()));
    paint(out, in.color.get().c_str());
  }
  // Without a free store, a good fit and an identified detector there is nothing to evaluate. The
  // fit curve is cleared, while the single quantities keep their last values.
  if (busy.load(std::memory_order_seq_cst) || gaussian_fit.error_code.value.get() != 0 ||
      detector_data.nickname.value.get().empty() || detector_data.serial_number.value.get().empty()) {
    current.gaussian_fit_vector.clear();
    return;
  }
  float cal[kChannels];
  for (std::size_t k = 0; k < kChannels; ++k) cal[k] = static_cast<float>(detector_data.calibrations[k].value.get());
  const float total = q(adc.channel_sum.value.get());
  current.total_charge.value.set(total);
  // The amplitude is converted to charge here because the peak percentage divides the total charge
  // by it. Mean and deviation stay in channels, as the calibration lookup expects.
  const BeamQuantities b = quantities(gaussian_fit.mean.value.get(), gaussian_fit.standard_deviation.value.get(),
                                      q(gaussian_fit.amplitude.value.get()), total, cal, detector_data.variantValue());
  current.collect_time.value.set(xtime::timestamp());
  current.centroid.value.set(b.centroid);
  current.sigma.value.set(b.sigma);
  current.amplitude.value.set(b.amplitude);
  current.mean_energy.value.set(b.mean_energy);
  current.d80.value.set(b.d80);
  current.energy_spread.value.set(b.energy_spread);
  current.peak_percentage.value.set(b.peak_percentage);
  current.theoretical_sigma.value.set(b.theoretical_sigma);
  // The order inside the vector is fixed: centroid, sigma, amplitude, theoretical sigma. The
  // values are read back from the nodes, so the vector agrees with what these show.
  current.gaussian_fit_vector.value.setAlways(
      std::vector<double>{current.centroid.value.get(), current.sigma.value.get(), current.amplitude.value.get(),
                          current.theoretical_sigma.value.get()});
  // A real reference has a nonzero energy; after findReferenceBeam finds no match, the verdict
  // shows "n/a" instead of comparing against zeros.
  if (master_data_set.mean_energy.value.get() != 0.0)
    judgeLive();
  else
    clearVerdict(current);
}

// Compares the live beam with the reference, quantity by quantity, and colours each difference on
// its own, so the user sees which limit failed. Expects a loaded reference, which evaluateLive
// checks first.
void GQL::judgeLive() {
  GQLDataSet& cur = current_data_set;
  const GQLDataSet& ref = master_data_set;
  const double tE = user_tolerances.mean_energy.value.get();
  const double tD = user_tolerances.d80.value.get();
  const double tS = user_tolerances.energy_spread.value.get();
  const double tP = user_tolerances.peak_percentage.value.get();
  const double energy = cur.mean_energy.value.get();
  const double range = cur.d80.value.get();
  const double spread = cur.energy_spread.value.get();
  const double peak = cur.peak_percentage.value.get();
  const double dE = std::fabs(energy - ref.mean_energy.value.get());
  const double dD = std::fabs(range - ref.d80.value.get());
  const double dS = std::fabs(spread - ref.energy_spread.value.get());
  const double dP = std::fabs(peak - ref.peak_percentage.value.get());
  cur.delta_energy.value.set(dE);
  cur.delta_d80.value.set(dD);
  cur.delta_spread.value.set(dS);
  cur.delta_peak_percentage.value.set(dP);
  // A beam with a value that is no finite number is never within its
  // tolerances, whichever difference that value would have compared.
  const bool finite = all_finite(
      {cur.centroid.value.get(), cur.sigma.value.get(), cur.amplitude.value.get(), energy, range, spread, peak});
  // A difference equal to its tolerance still passes: with a tolerance of 0.5, a reference of 100
  // accepts 100.5. `finite` has to be part of each flag, since a NaN difference compares false and
  // would otherwise look green.
  const bool overE = !finite || dE > tE;
  const bool overD = !finite || tD < dD;
  const bool overS = !finite || tS < dS;
  const bool overP = !finite || tP < dP;
  const bool pass = finite && !overE && !overD && !overS && dP <= tP;
  paint(cur.delta_energy, overE ? "red" : "green");
  paint(cur.delta_d80, overD ? "red" : "green");
  paint(cur.delta_spread, overS ? "red" : "green");
  paint(cur.delta_peak_percentage, overP ? "red" : "green");
  set_verdict(cur, pass);
}

// The state of a beam without a reference. The differences go back to 0 so that none from an
// earlier reference stays on display. analyzeBeam uses it too, and "n/a" is then stored as the
// beam's result.
void GQL::clearVerdict(GQLDataSet& data_set) {
  for (AnalogIO* delta : {&data_set.delta_energy, &data_set.delta_d80, &data_set.delta_spread,
                          &data_set.delta_peak_percentage})
    delta->value.set(0.0);
  for (AnalogIO* delta : {&data_set.delta_energy, &data_set.delta_d80, &data_set.delta_spread,
                          &data_set.delta_peak_percentage})
    paint(*delta, "gray");
  data_set.result_state.value.set("n/a");
  paint(data_set.result_state, "gray");
}

// The same limits as judgeLive, but with a single answer and no effect on any node. The caller has
// to make sure a reference is loaded, since this compares with whatever master_data_set holds.
bool GQL::withinTolerances(double meanEnergy, double energySpread, double d80, double peakPercentage) const {
  if (!all_finite({meanEnergy, energySpread, d80, peakPercentage})) return false;
  const GQLDataSet& ref = master_data_set;
  // An energy of 0 means the fit gave no usable centroid. Without this line such a beam could pass
  // against a low reference with a wide tolerance.
  if (meanEnergy == 0.0) return false;
  if (std::fabs(meanEnergy - ref.mean_energy.value.get()) > user_tolerances.mean_energy.value.get()) return false;
  if (std::fabs(energySpread - ref.energy_spread.value.get()) > user_tolerances.energy_spread.value.get()) return false;
  if (std::fabs(d80 - ref.d80.value.get()) > user_tolerances.d80.value.get()) return false;
  return std::fabs(peakPercentage - ref.peak_percentage.value.get()) <= user_tolerances.peak_percentage.value.get();
}

// ------------------------------------------------------------------ analysis

void GQL::analyzeBeam() {
  // Turns the finished acquisition window into a stored beam: copy the samples, sum them per
  // channel, fit the sums, derive the quantities, judge them and store the result. Samples and
  // sums stay in the sample unit until a charge is needed.
  TableWindowAcquisition& window = adc.data_acquisition;
  // The buttons are released however the analysis ends.
  struct Lock {
    TableWindowAcquisition& window;
    explicit Lock(TableWindowAcquisition& w) : window(w) {
      window.collect_button.readonly.set(true);
      window.cancel_button.spinning.value.set(true);
      window.cancel_button.readonly.set(true);
    }
    ~Lock() {
      window.cancel_button.spinning.value.set(false);
      window.cancel_button.readonly.set(false);
      window.collect_button.readonly.set(false);
    }
  } lock(window);

  const std::uint32_t n = window.sample_count.value.get();
  const std::string ts = xtime::timestamp();
  // The day is the part of the timestamp before the space and serves as the counter's key; the
  // seventh beam of a day gets that day followed by "_#7". The number is drawn before the test for
  // an empty window, so stored names may skip a number.
  const std::string date = ts.substr(0, ts.find(' '));
  const std::string name = date + "_#" + std::to_string(nextDailyId(date, false));
  if (n == 0) return;

  // Each channel's column is the one the window gave that channel's IO;
  // a channel without one reads 0.
  const std::vector<IO<float>*> visible = window.visibleChannels();
  std::unordered_map<const IO<float>*, std::uint32_t> column_of;
  // Column 0 of the window holds the time, so the visible channel at position j lies in column j +
  // 1. Keying by address makes the match independent of the order in which the window shows its
  // channels.
  for (std::size_t j = 0; j < visible.size(); ++j) column_of.emplace(visible[j], static_cast<std::uint32_t>(j + 1));
  std::int64_t column[kChannels];
  bool suppressed[kChannels] = {};
  for (std::size_t c = 0; c < kChannels; ++c) {
    const auto found = column_of.find(&adc.channels[c]);
    column[c] = found == column_of.end() ? -1 : found->second;
  }
  const std::vector<int> suppressions = adc.suppressed_channels.value.get();
  for (int entry : suppressions) {
    // The low 16 bits carry the channel number, counted from 1. Entry 5 suppresses index 4, and so
    // does 65541, which is 0x10005. Numbers outside 1 to kChannels are ignored, which keeps the
    // array access in range.
    const unsigned channel = static_cast<unsigned>(entry) & 0xFFFFu;
    if (channel >= 1 && channel <= kChannels) suppressed[channel - 1] = true;
  }

  std::vector<SampleRow> rows;
  rows.reserve(n + 1);
  float sums[kChannels] = {};
  for (std::uint32_t i = 0; i < n; ++i) {
    SampleRow row(kChannels + 1);
    // The window keeps its cells as raw 32-bit patterns. The cast takes the bits as a float, where
    // an ordinary conversion would treat them as an integer.
    row[0] = std::bit_cast<float>(window.cell(i, 0));
    for (std::size_t c = 0; c < kChannels; ++c) {
      // A suppressed or missing channel keeps the 0 its row was created with and adds nothing to
      // its sum, so it takes no part in the fit or the total charge.
      if (suppressed[c] || column[c] < 0) continue;
      const float v = std::bit_cast<float>(window.cell(i, static_cast<std::uint32_t>(column[c])));
      row[c + 1] = v;
      sums[c] += v;
    }
    rows.push_back(std::move(row));
  }
  SampleRow sum_row(kChannels + 1);
  // There is at least one row here, because an empty window has already returned. The time matters
  // just in memory: sampleStatement writes "SUM" in its place.
  sum_row[0] = rows.back()[0] + kSumRowStep;
  float total_sum = 0.0f;
  for (std::size_t c = 0; c < kChannels; ++c) {
    sum_row[c + 1] = sums[c];
    total_sum += sums[c];
  }
  rows.push_back(std::move(sum_row));
  const ChargeOf q = charge_of(adc);
  // The total is added up in the sample unit and converted once at the end, instead of once per
  // sample and channel.
  const float total = q(total_sum);

  // A fit that fails (or is switched off, keeping an earlier beam's
  // results) gives this beam no centroid: E = 0, and it fails against a
  // loaded reference.
  const float peak = *std::max_element(std::begin(sums), std::end(sums));
  // Both conditions are needed: the call has to report success and the fit's own error code has to
  // be clear before its results are taken as this beam's.
  const bool fitted = gql_gaussian_fit.compute(sums, peak) && gql_gaussian_fit.error_code.value.get() == 0;
  const float m = fitted ? gql_gaussian_fit.mean.value.get() : 0.0f;
  const float s = fitted ? gql_gaussian_fit.standard_deviation.value.get() : 0.0f;
  const float a = fitted ? q(gql_gaussian_fit.amplitude.value.get()) : 0.0f;
  float cal[kChannels];
  for (std::size_t k = 0; k < kChannels; ++k) cal[k] = static_cast<float>(detector_data.calibrations[k].value.get());
  const BeamQuantities b = quantities(m, s, a, total, cal, detector_data.variantValue());

  const GQLDataSet& ref = master_data_set;
  // Reference and tolerances are copied into the beam record further down, so a stored beam keeps
  // the limits it was judged by even if they change later.
  const float refE = static_cast<float>(ref.mean_energy.value.get());
  const float refD = static_cast<float>(ref.d80.value.get());
  const float refS = static_cast<float>(ref.energy_spread.value.get());
  const float refP = static_cast<float>(ref.peak_percentage.value.get());
  const float tE = static_cast<float>(user_tolerances.mean_energy.value.get());
  const float tD = static_cast<float>(user_tolerances.d80.value.get());
  const float tS = static_cast<float>(user_tolerances.energy_spread.value.get());
  const float tP = static_cast<float>(user_tolerances.peak_percentage.value.get());

  GQLDataSet& res = beam_plot.selected_dataset;
  // The data set is reused from beam to beam; clearing it first keeps fields that are not set
  // below from carrying over.
  res.clear();
  // Counts the rows as stored, the sum row included: 100 samples give 101.
  res.sample_count.value.set(static_cast<int>(n + 1));
  res.mean_energy.value.set(b.mean_energy);
  res.d80.value.set(b.d80);
  res.peak_percentage.value.set(b.peak_percentage);
  res.energy_spread.value.set(b.energy_spread);
  // Collect and update time take the one timestamp drawn at the start. It links this beam's rows
  // across the tables, so it must not be read from the clock again.
  res.collect_time.value.set(ts);
  res.update_time.value.set(ts);
  res.total_charge.value.set(total);
  res.beam_name.value.set(name);
  res.setBeamType(GQLDataSet::kBeamTypeNormal);
  res.detector.value.set(detector_data.detector_selection.getSelectedLabel());
  res.expected_energy.value.set(refE);
  res.expected_d80.value.set(refD);
  res.expected_spread.value.set(refS);
  res.expected_peak_percentage.value.set(refP);
  res.user_tolerances_energy.value.set(tE);
  res.user_tolerances_d80.value.set(tD);
  res.user_tolerances_spread.value.set(tS);
  res.user_tolerances_peak_percentage.value.set(tP);
  res.centroid.value.set(b.centroid);
  res.sigma.value.set(b.sigma);
  res.amplitude.value.set(b.amplitude);
  res.theoretical_sigma.value.set(b.theoretical_sigma);

  // Has to follow the clear above. It records the calibrations this beam was computed with.
  snapshotDetector(res.collected_detector);
  std::string suppressed_text;
  // The entries are listed as configured, not reduced to their channel numbers: 3 and 17 give "3,
  // 17".
  for (int entry : suppressions) suppressed_text += (suppressed_text.empty() ? "" : ", ") + std::to_string(entry);
  res.collected_detector.suppressed_channels.value.set(suppressed_text);

  // withinTolerances does not check for a reference itself, so this test comes first.
  if (ref.mean_energy.value.get() == 0.0)
    clearVerdict(res);
  else
    set_verdict(res, b.finite() && withinTolerances(b.mean_energy, b.energy_spread, b.d80, b.peak_percentage));

  storeBeam(res, &rows);
  // Comes after the store, which adds the new beam to the list; an index chosen before that could
  // point to a different beam.
  beam_plot.beam_plot_detailed.selected_row_index.value.set(-1);
}

// ------------------------------------------------------------------ beam records

std::string GQL::formatFixed(double value, std::uint8_t decimals) {
  // Cuts the "%f" text and does not round it: 2.9996 with three decimals gives "2.999". More than
  // six decimals have no effect, since the text has no more. With 0 decimals the point itself
  // stays.
  char text[512];  // "%f" of the largest double is 316 characters
  std::snprintf(text, sizeof text, "%f", value);
  const std::string printed_text(text);
  const std::size_t point = printed_text.find('.');
  // A NaN or an infinity prints without a point and comes back whole.
  if (point == std::string::npos) return printed_text;
  return printed_text.substr(0, std::min(printed_text.size(), point + 1 + decimals));
}

std::uint8_t GQL::sampleTimeDecimals() const {
  // Sample times need enough digits to stay apart. At a period of 0.0005, the times 0.0010 and
  // 0.0015 would both become "0.001" with three decimals.
  return adc.data_acquisition.sample_period.value.get() < 0.001f ? 6 : 3;
}

SqliteWrapper::Statement GQL::sampleStatement(const std::string& name, const std::string& collect_time,
                                              const std::vector<SampleRow>& rows) const {
  // Column names cannot be bound as parameters, so they are built into the text from the schema;
  // the values are bound. The first three columns are followed by kChannels data columns, in the
  // order used for the entries below.
  std::string sql = "INSERT INTO gql_main_data (name, collect_time, timestamp";
  for (unsigned i = 0; i < kChannels; ++i) sql += ", " + gql_schema::data_column(i);
  sql += ") VALUES (?, ?, ?";
  for (unsigned i = 0; i < kChannels; ++i) sql += ", ?";
  sql += ");";
  const ChargeOf q = charge_of(adc);
  const std::uint8_t decimals = sampleTimeDecimals();
  std::vector<SqliteWrapper::Values> values;
  values.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const SampleRow& row = rows[r];
    SqliteWrapper::Values entry;
    entry.reserve(kChannels + 3);
    entry.emplace_back(name);
    entry.emplace_back(collect_time);
    // The last row is taken to be the sum row whatever its time says, so callers must append one;
    // otherwise their last sample would be stored as "SUM".
    const bool sum = r + 1 == rows.size();
    entry.emplace_back(sum ? std::string("SUM") : formatFixed(row.empty() ? 0.0f : row[0], decimals));
    // The conversion to charge happens here, so rows must arrive in the sample unit; converting
    // them earlier would apply it twice. A row that is too short is filled with 0.
    for (std::size_t c = 0; c < kChannels; ++c) entry.push_back(stored(c + 1 < row.size() ? q(row[c + 1]) : 0.0f, 3));
    values.push_back(std::move(entry));
  }
  return SqliteWrapper::bulk(std::move(sql), std::move(values));
}

bool GQL::storeBeamSamples(const std::string& name, const std::string& collect_time,
                           const std::vector<SampleRow>& rows) {
  // No rows counts as success, and the database is left alone.
  if (rows.empty()) return true;
  return database.transaction({sampleStatement(name, collect_time, rows)});
}

// Stores a beam with its detector snapshot and, if given, its samples in one transaction, then
// tells the beam list. `rows` may be null for a beam without samples; false means the transaction
// failed and the list was not told.
bool GQL::storeBeam(const GQLDataSet& d, const std::vector<SampleRow>* rows) {
  // evaluateLive tests this flag in each cycle and skips its evaluation while it is set. Release
  // lowers it on both return paths and when an exception leaves the function.
  busy.store(true, std::memory_order_seq_cst);
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(false, std::memory_order_seq_cst); }
  } release{busy};

  // Read once, so that the statements, the log line and the list message below name the same beam.
  const std::string collect_time = d.collect_time.value.get();
  const std::string name = d.beam_name.value.get();
  const std::string result = d.result_state.value.get();
  std::vector<SqliteWrapper::Statement> statements;
  if (rows && !rows->empty()) statements.push_back(sampleStatement(name, collect_time, *rows));

  // The 25 values are bound by position and must follow the column list, whose order differs from
  // the one in main_row. collect_time is bound again as update_time, because a new beam has not
  // been changed yet.
  statements.push_back(SqliteWrapper::statement(
      "INSERT INTO gql_main (collect_time, nominal_energy, mean_energy, energy_spread, d80, peak_percentage, result, "
      "total_charge, name, beam_type, update_time, centroid, sigma, amplitude, expected_energy, expected_d80, "
      "expected_spread, expected_peak_percentage, user_tolerances_energy, user_tolerances_spread, "
      "user_tolerances_d80, user_tolerances_peak_percentage, detector, sample_count, theoretical_sigma) VALUES (?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
      {collect_time,
       stored(d.nominal_energy.value.get(), 4),
       stored(d.mean_energy.value.get(), 4),
       stored(d.energy_spread.value.get(), 4),
       stored(d.d80.value.get(), 4),
       stored(d.peak_percentage.value.get(), 4),
       result,
       stored(d.total_charge.value.get(), 4),
       name,
       d.beamTypeValue(),
       collect_time,
       stored(d.centroid.value.get(), 4),
       stored(d.sigma.value.get(), 4),
       stored(d.amplitude.value.get(), 4),
       stored(d.expected_energy.value.get(), 4),
       stored(d.expected_d80.value.get(), 4),
       stored(d.expected_spread.value.get(), 4),
       stored(d.expected_peak_percentage.value.get(), 4),
       stored(d.user_tolerances_energy.value.get(), 4),
       stored(d.user_tolerances_spread.value.get(), 4),
       stored(d.user_tolerances_d80.value.get(), 4),
       stored(d.user_tolerances_peak_percentage.value.get(), 4),
       d.detector.value.get(),
       static_cast<std::uint32_t>(d.sample_count.value.get()),
       stored(d.theoretical_sigma.value.get(), 4)}));

  // The snapshot row has no beam name; collected_time is what connects it to the beam. Marks and
  // calibration columns both come from kChannels, which keeps their number equal.
  const GQLDataSet::CollectedDetector& detector = d.collected_detector;
  std::string sql =
      "INSERT INTO gql_beam_detector (nickname, serial_number, variant, filter_thickness, filter_sigma, accessories, "
      "suppressed_channels, collected_time";
  for (unsigned i = 0; i < kChannels; ++i) sql += ", " + gql_schema::calibration_column(i);
  sql += ") VALUES (?, ?, ?, ?, ?, ?, ?, ?";
  for (unsigned i = 0; i < kChannels; ++i) sql += ", ?";
  sql += ");";
  SqliteWrapper::Values snapshot{detector.nickname.value.get(),
                                 detector.serial_number.value.get(),
                                 detector.variant.value.get(),
                                 stored(detector.filter_thickness.value.get(), 3),
                                 stored(detector.filter_sigma.value.get(), 3),
                                 detector.accessory.value.get(),
                                 detector.suppressed_channels.value.get(),
                                 collect_time};
  for (const AnalogIO& calibration : detector.calibrations) snapshot.push_back(stored(calibration.value.get(), 3));
  statements.push_back(SqliteWrapper::statement(std::move(sql), std::move(snapshot)));

  // The list is told after this has succeeded, so it does not show a beam the database does not
  // hold.
  if (!database.transaction(statements)) {
    LOG("Error: ", getPath(), ": the beam ", name, " of ", collect_time, " was not stored");
    return false;
  }
  beam_plot.beam_plot_detailed.postMessage(collect_time, name, listed(d.nominal_energy.value.get()),
                                           listed(d.mean_energy.value.get()), listed(d.d80.value.get()),
                                           listed(d.energy_spread.value.get()), listed(d.peak_percentage.value.get()),
                                           listed(d.total_charge.value.get()), result);
  return true;
}

int GQL::nextDailyId(const std::string& date_key, bool run_preset) {
  // The column name is one of two fixed words and therefore goes straight into the text; the date
  // is bound.
  const std::string counter = run_preset ? "CurrentRunPresetID" : "CurrentID";
  // Update, or create the day's row when there is none; then read the
  // number, all in one transaction, so no two callers draw the same one.
  const std::vector<SqliteWrapper::Statement> statements{
      SqliteWrapper::statement("UPDATE DailyCounter SET " + counter + " = " + counter + " + 1 WHERE DateKey = ?;",
                               {date_key}),
      SqliteWrapper::statement(std::string("INSERT INTO DailyCounter (DateKey, CurrentID, CurrentRunPresetID) SELECT "
                                           "?, ") +
                                   (run_preset ? "0, 1" : "1, 0") +
                                   " WHERE NOT EXISTS (SELECT 1 FROM DailyCounter WHERE DateKey = ?);",
                               {date_key, date_key})};
  // On the first call of a day the UPDATE meets no row and the INSERT creates one with 1, so 1 is
  // read. On the next call the UPDATE makes it 2 and the INSERT adds nothing. Beams and run
  // presets count separately in the same row.
  const SqliteWrapper::Rows rows =
      database.transactionQuery(statements, "SELECT " + counter + " FROM DailyCounter WHERE DateKey = ?;", {date_key});
  // -1 tells the caller that no number could be drawn; a drawn one starts at 1.
  if (rows.empty() || rows.back().find(counter) == rows.back().end()) return -1;
  return SqliteWrapper::cellInt(rows.back(), counter, 0);
}

// Picks the most recently collected Master beam near the expected energy. BETWEEN includes its
// ends: 150 with a tolerance of 0.5 accepts 149.5 to 150.5.
void GQL::findReferenceBeam(double expected_energy) {
  const double tolerance = user_tolerances.mean_energy.value.get();
  const SqliteWrapper::Rows rows = database.query(
      "SELECT collect_time FROM gql_main WHERE beam_type = 'Master' AND mean_energy BETWEEN ? AND ? ORDER BY "
      "collect_time DESC LIMIT 1;",
      {printed(expected_energy - tolerance), printed(expected_energy + tolerance)});
  if (!rows.empty()) {
    const std::string collect_time = SqliteWrapper::cellText(rows.back(), "collect_time");
    if (!collect_time.empty()) {
      loadReferenceBeam(collect_time);
      return;
    }
  }
  // Reached without a match or with an empty collect time. Clearing drops the former reference, so
  // beams are no longer judged against one that does not fit the expected energy.
  master_data_set.clear();
}

void GQL::loadReferenceBeam(const std::string& collect_time) {
  GQLDataSet& master = master_data_set;
  // Cleared before the queries, so a missing beam or sum row leaves empty fields and no mix of two
  // references.
  master.clear();
  const SqliteWrapper::Rows beams = database.query(
      "SELECT * FROM gql_main WHERE collect_time = ? ORDER BY collect_time DESC LIMIT 1;", {collect_time});
  if (!beams.empty()) {
    const SqliteWrapper::Row& row = beams.back();
    const double nominal = SqliteWrapper::cellReal(row, "nominal_energy");
    const double mean = SqliteWrapper::cellReal(row, "mean_energy");
    const double spread = SqliteWrapper::cellReal(row, "energy_spread");
    const double range = SqliteWrapper::cellReal(row, "d80");
    const double peak = SqliteWrapper::cellReal(row, "peak_percentage");
    const std::string name = row.count("name") ? SqliteWrapper::cellText(row, "name") : "";
    master.collect_time.value.set(collect_time);
    master.setBeamType(GQLDataSet::kBeamTypeMaster);
    master.nominal_energy.value.set(nominal);
    master.mean_energy.value.set(mean);
    master.energy_spread.value.set(spread);
    master.peak_percentage.value.set(peak);
    master.d80.value.set(range);
    master.beam_name.value.set(name);
  }
  // "SUM" sorts after every sample time printed with digits: the sum row.
  const SqliteWrapper::Rows samples = database.query(
      "SELECT * FROM gql_main_data WHERE collect_time = ? ORDER BY timestamp DESC LIMIT 1;", {collect_time});
  // The beam's own quantities are already loaded at this point; without samples just the channel
  // curve stays cleared.
  if (samples.empty()) return;
  for (unsigned k = 0; k < kChannels; ++k)
    master.channels[k].value.set(SqliteWrapper::cellReal(samples.back(), gql_schema::data_column(k)));
}

bool GQL::markAsReference(const std::string& collect_time) {
  // The nominal energy takes over the measured mean energy, so a reference is its own nominal
  // value. The marks are filled in order: the new update time first, then the collect time that
  // picks the beam.
  return database.exec(
      "UPDATE gql_main SET beam_type = 'Master', update_time = ?, nominal_energy = mean_energy WHERE collect_time = ?;",
      {xtime::timestamp(), collect_time});
}

void GQL::promoteToReference() {
  BeamPlotDetailed& list = beam_plot.beam_plot_detailed;
  const int selected = list.selected_row_index.value.get();
  const std::vector<std::string> times = list.date_time.value.get();
  // The selection is -1 when nothing is chosen, and it may also lie beyond a list that has since
  // become shorter.
  if (selected < 0 || static_cast<std::size_t>(selected) >= times.size()) return;
  // The table shows the list in reverse. With five times, row 0 is times[4] and row 4 is times[0].
  const std::string collect_time = times[times.size() - 1 - static_cast<std::size_t>(selected)];
  // A beam the store did not turn into a Master beam is not shown as the
  // reference: the next lookup would not find it again.
  if (!markAsReference(collect_time)) return;
  // Loads the promoted beam directly by its time, so it becomes the reference even when its energy
  // lies outside the range of the expected-energy lookup.
  loadReferenceBeam(collect_time);
}
