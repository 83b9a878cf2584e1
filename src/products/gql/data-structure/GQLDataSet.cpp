/*
 * Holds one beam's results, expectations, tolerances and detector data as IO nodes. The values are
 * cleared when the node is initialised and filled from database rows by loadStoredBeam, which also
 * works out the deviations and colours them by tolerance. Changes to the detector's calibration
 * values rebuild a single list of them through their change events. The beam type exists in three
 * forms, a code, an option name and a label; two maps, one derived from the other, translate
 * between code and name.
 */
#include "products/gql/data-structure/GQLDataSet.h"

#include <cmath>
#include <map>
#include <string>

#include "core/member.h"
#include "products/gql/gql_schema.h"
#include "std/fmx.h"

namespace {

// A read-only result with two decimals.
VTree result(Vertex* owner, const char* name, const char* label, const char* units) {
  VTree tree = member::tree(owner, name, label);
  tree.set("format", ".2f").set("readonly", "true");
  // Centroid and the two sigmas pass nullptr here and so get no units.
  if (units) tree.set("units", units);
  return tree;
}

VTree readonly_text(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("readonly", "true");
}

VTree calibration(Vertex* owner, const char* name, const char* label, const char* format, const char* units) {
  return member::tree(owner, name, label).set("value", "0").set("format", format).set("units", units);
}

// Each name is both the node name of an option under beam_type and the value the select is given
// when that type is set.
constexpr const char* kNormalOption = "beam_type_normal";
constexpr const char* kMasterOption = "beam_type_master";

// Code -> option name and back, made once on first use.
const std::map<int, std::string>& beam_type_names() {
  // A function-local static is built on the first call, and once even when several threads make
  // that call together.
  static const std::map<int, std::string> names = {{GQLDataSet::kBeamTypeNormal, kNormalOption},
                                                   {GQLDataSet::kBeamTypeMaster, kMasterOption}};
  return names;
}

const std::map<std::string, int>& beam_type_codes() {
  // Derived from the other map, so a new type is added in one place; emplace would keep the first
  // code if two shared a name.
  static const std::map<std::string, int> codes = [] {
    std::map<std::string, int> reverse;
    for (const auto& [code, name] : beam_type_names()) reverse.emplace(name, code);
    return reverse;
  }();
  return codes;
}

// The set is skipped when the unit is already there, so it causes no needless change. isUnset is
// asked first, so that get is not called on a unit without a value.
void set_units(AnalogIO& io, const char* units) {
  if (io.units.isUnset() || io.units.get() != units) io.units.set(units);
}

}  // namespace

// ------------------------------------------------------------------ collected detector

GQLDataSet::CollectedDetector::CollectedDetector(const VTree& tree)
    : Component(tree),
      nickname(member::tree(this, "nickname", "Nickname").set("value", "")),
      serial_number(member::tree(this, "serial_number", "Serial Number").set("value", "")),
      variant(member::tree(this, "variant", "Variant").set("value", "")),
      accessory(member::tree(this, "accessory", "Accessories").set("value", "")),
      filter_thickness(calibration(this, "filter_thickness", "Filter Thickness", ".4f", "plates")),
      filter_sigma(calibration(this, "filter_sigma", "Filter Sigma", ".4f", "plates")),
      calibrations(calibration(this, "calibration_", nullptr, ".4f", "MeV")),
      calibration_array(member::tree(this, "calibration_array").set("hidden", "true")),
      suppressed_channels(
          member::tree(this, "suppressed_channels", "Suppress Channels").set("value", "").set("readonly", "true")) {
  // Hooked in the constructor body, when all members exist; from then on a change to any one of
  // the values triggers the rebuild, wherever it comes from.
  for (AnalogIO& io : calibrations)
    io.value.get(EVENT_VALUE_CHANGED).connect([this] { rebuildCalibrationArray(); });
}

GQLDataSet::CollectedDetector::~CollectedDetector() = default;

// The whole list is rebuilt rather than one element replaced, so element i is the value of
// calibration i whichever one changed. Several changes in a row each rebuild it, and the last one
// leaves it complete.
void GQLDataSet::CollectedDetector::rebuildCalibrationArray() {
  calibration_array.clear();
  for (const AnalogIO& io : calibrations) calibration_array.append(io.value.get());
}

// ------------------------------------------------------------------ data set

GQLDataSet::GQLDataSet(const VTree& tree)
    : Component(tree),
      channels(member::tree(this, "channel_").set("value", "0").set("format", ".2f").set("units", "nA").set(
          "readonly", "true")),
      beam_name(readonly_text(this, "beam_name", "Beam Name")),
      detector(readonly_text(this, "detector", "Detector")),
      beam_type(readonly_text(this, "beam_type", "Beam Type").set("value", kNormalOption).set("dropdown/value", "true")),
      beam_type_normal(member::tree(&beam_type, kNormalOption, "Normal")),
      beam_type_master(member::tree(&beam_type, kMasterOption, "Master")),
      collect_time(readonly_text(this, "collect_time", "Collected Time")),
      update_time(readonly_text(this, "update_time", "Updated Time")),
      nominal_energy(result(this, "nominal_energy", "Nominal Energy", "MeV")),
      result_state(member::tree(this, "result_state", "Result").set("value", "n/a").set("color", "gray")),
      mean_energy(result(this, "mean_energy", "Mean Energy", "MeV")),
      expected_energy(result(this, "expected_energy", "Expected Energy", "MeV")),
      delta_energy(result(this, "delta_energy", "Delta Energy", "MeV")),
      energy_spread(result(this, "energy_spread", "Energy Spread", "MeV")),
      peak_percentage(result(this, "peak_percentage", "Peak Percentage", "%")),
      expected_spread(result(this, "expected_spread", "Expected Spread", "MeV")),
      delta_spread(result(this, "delta_spread", "Delta Spread", "MeV")),
      delta_peak_percentage(result(this, "delta_peak_percentage", "Delta Peak Percentage", "%")),
      d80(result(this, "d80", "D80", "cm")),
      expected_d80(result(this, "expected_d80", "Expected D80", "cm")),
      delta_d80(result(this, "delta_d80", "Delta D80", "cm")),
      expected_peak_percentage(result(this, "expected_peak_percentage", "Expected Peak Percentage", "%")),
      total_charge(result(this, "total_charge", "Total Charge", "nC")),
      centroid(result(this, "centroid", "Centroid", nullptr)),
      sigma(result(this, "sigma", "Sigma", nullptr)),
      theoretical_sigma(result(this, "theoretical_sigma", "Theoretical Sigma", nullptr)),
      amplitude(result(this, "amplitude", "Amplitude", "pC")),
      user_tolerances_energy(result(this, "user_tolerances_energy", "Mean Energy", "MeV")),
      user_tolerances_spread(result(this, "user_tolerances_spread", "Energy Spread", "MeV")),
      user_tolerances_d80(result(this, "user_tolerances_d80", "Water Equivalent (D80)", "cm")),
      user_tolerances_peak_percentage(result(this, "user_tolerances_peak_percentage", "Peak Percentage", "%")),
      sample_count(readonly_text(this, "sample_count", "Sample Count")),
      info_user_tolerances(member::tree(this, "info_user_tolerances")
                               .set("icon", "info-sign")
                               .set("color", "gold")
                               .set("header_alert/value", "User Tolerances")),
      show_info_user_tolerances(
          member::tree(this, "show_info_user_tolerances").set("icon", "info-sign").set("color", "gold")),
      gaussian_fit_vector(member::tree(this, "gaussian_fit_vector", nullptr,
                                       "Centroid, Sigma, Amplitude, Theoretical Sigma of the current dataset.")
                              .set("hidden", "true")),
      collected_detector(member::tree(this, "collected_detector", "Collected Detector").set("hidden", "true")) {
  // The text is made at the press, so the alert shows the tolerances held at that moment.
  show_info_user_tolerances.get(EVENT_IO_PRESSED).connect(
      [this] { info_user_tolerances.postAlert(toleranceAlertText()); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

GQLDataSet::~GQLDataSet() = default;

// Empties the values and switches the units to pC: the channels are built with "nA" and
// total_charge with "nC". Only the unit text changes here; no number is converted.
void GQLDataSet::onInitialised() {
  clear();
  for (AnalogIO& channel : channels) set_units(channel, "pC");
  set_units(amplitude, "pC");
  set_units(total_charge, "pC");
}

// Empties the beam's values and goes back to the normal type. The user tolerances and
// collected_detector are not touched, so they outlast a clear.
void GQLDataSet::clear() {
  for (AnalogIO& channel : channels) channel.value.set(0.0);
  for (StringIO* text : {&beam_name, &collect_time, &update_time, &detector}) text->value.set("");
  // Set by code, so that the select receives an option name rather than a label.
  setBeamType(kBeamTypeNormal);
  nominal_energy.value.set(0.0);
  result_state.value.set("n/a");
  result_state.color.set("gray");
  for (AnalogIO* io : {&mean_energy, &energy_spread, &d80, &peak_percentage, &total_charge, &expected_energy,
                       &expected_d80, &expected_spread, &expected_peak_percentage, &delta_energy, &delta_d80,
                       &delta_spread, &delta_peak_percentage, &amplitude, &sigma, &centroid})
    io->value.set(0.0);
  sample_count.value.set(0);
  gaussian_fit_vector.clear();
}

// An unknown code leaves the selected type as it was.
void GQLDataSet::setBeamType(int code) {
  const auto found = beam_type_names().find(code);
  if (found == beam_type_names().end()) return;
  beam_type.value.set(found->second);
}

// Goes from the selected option's name to its code and from there to the label, built as "Normal"
// or "Master". A name that is not in the map counts as normal. The CSV export writes this text as
// the beam's type.
std::string GQLDataSet::beamTypeValue() const {
  const auto found = beam_type_codes().find(beam_type.getSelectedName());
  const int code = found == beam_type_codes().end() ? kBeamTypeNormal : found->second;
  return code == kBeamTypeMaster ? beam_type_master.getLabel() : beam_type_normal.getLabel();
}

// Gives one line per tolerance: 0.3 under the label "Mean Energy" becomes "- Mean Energy: **0.30**
// MeV". Label and units are read from the nodes, so the alert uses the same wording as the fields.
std::string GQLDataSet::toleranceAlertText() const {
  std::string text;
  for (const AnalogIO* io : {&user_tolerances_energy, &user_tolerances_d80, &user_tolerances_spread,
                             &user_tolerances_peak_percentage}) {
    std::string number;
    fmx::format(number, "{0:.2f}", io->value.get());
    text += "- " + io->label.get() + ": **" + number + "** " + io->units.get() + "\n";
  }
  return text;
}

// ------------------------------------------------------------------ stored beam

void GQLDataSet::loadStoredBeam(const SqliteWrapper::Rows& main_rows, const SqliteWrapper::Rows& detector_rows) {
  // The two row sets are handled independently: an empty one leaves its part of the data as it
  // was.
  if (!main_rows.empty()) {
    // With several rows, the last one counts.
    const SqliteWrapper::Row& row = main_rows.back();
    collect_time.value.set(SqliteWrapper::cellText(row, "collect_time"));
    update_time.value.set(SqliteWrapper::cellText(row, "update_time"));
    beam_name.value.set(SqliteWrapper::cellText(row, "name"));
    // The column is compared with the labels, not the option names; any other text keeps the type
    // selected so far.
    const std::string type = SqliteWrapper::cellText(row, "beam_type");
    if (type == "Master") setBeamType(kBeamTypeMaster);
    if (type == "Normal") setBeamType(kBeamTypeNormal);
    const std::string result = SqliteWrapper::cellText(row, "result");
    result_state.value.set(result);
    // The stored text is shown as it is; anything other than Pass or Fail is coloured gray.
    result_state.color.set(result == "Pass" ? "green" : result == "Fail" ? "red" : "gray");
    // Pairs a field with the column it is read from, by reference, so that the loop writes to the
    // member itself.
    struct Column {
      AnalogIO& io;
      const char* name;
    };
    // These have to be set before the deviations are worked out, as the measured values, the
    // expected values and the tolerances are all among them.
    const Column columns[] = {{nominal_energy, "nominal_energy"},
                              {mean_energy, "mean_energy"},
                              {energy_spread, "energy_spread"},
                              {d80, "d80"},
                              {peak_percentage, "peak_percentage"},
                              {total_charge, "total_charge"},
                              {centroid, "centroid"},
                              {sigma, "sigma"},
                              {amplitude, "amplitude"},
                              {theoretical_sigma, "theoretical_sigma"},
                              {expected_energy, "expected_energy"},
                              {expected_spread, "expected_spread"},
                              {expected_d80, "expected_d80"},
                              {expected_peak_percentage, "expected_peak_percentage"},
                              {user_tolerances_energy, "user_tolerances_energy"},
                              {user_tolerances_spread, "user_tolerances_spread"},
                              {user_tolerances_d80, "user_tolerances_d80"},
                              {user_tolerances_peak_percentage, "user_tolerances_peak_percentage"}};
    for (const Column& column : columns) column.io.value.set(SqliteWrapper::cellReal(row, column.name));
    // Ties together the four fields of one comparison, so that the value loop and the colour loop
    // run over the same sets.
    struct Delta {
      AnalogIO& delta;
      const AnalogIO& actual;
      const AnalogIO& expected;
      const AnalogIO& tolerance;
    };
    const Delta deltas[] = {{delta_energy, mean_energy, expected_energy, user_tolerances_energy},
                            {delta_spread, energy_spread, expected_spread, user_tolerances_spread},
                            {delta_d80, d80, expected_d80, user_tolerances_d80},
                            {delta_peak_percentage, peak_percentage, expected_peak_percentage,
                             user_tolerances_peak_percentage}};
    // The deviation has no sign: 12.0 measured against 12.5 expected gives 0.5, and so does 13.0.
    // With a tolerance of 0.5 that turns green, with 0.4 red.
    for (const Delta& delta : deltas)
      delta.delta.value.set(std::fabs(delta.actual.value.get() - delta.expected.value.get()));
    detector.value.set(SqliteWrapper::cellText(row, "detector"));
    sample_count.value.set(SqliteWrapper::cellInt(row, "sample_count"));
    // A deviation equal to its tolerance is within it.
    for (const Delta& delta : deltas)
      delta.delta.color.set(delta.delta.value.get() > delta.tolerance.value.get() ? "red" : "green");
  }

  if (!detector_rows.empty()) {
    const SqliteWrapper::Row& row = detector_rows.back();
    CollectedDetector& collected = collected_detector;
    collected.nickname.value.set(SqliteWrapper::cellText(row, "nickname"));
    collected.serial_number.value.set(SqliteWrapper::cellText(row, "serial_number"));
    collected.variant.value.set(SqliteWrapper::cellText(row, "variant"));
    collected.accessory.value.set(SqliteWrapper::cellText(row, "accessories"));
    collected.filter_thickness.value.set(SqliteWrapper::cellReal(row, "filter_thickness"));
    collected.filter_sigma.value.set(SqliteWrapper::cellReal(row, "filter_sigma"));
    // Each value that changes fires the hook set in the CollectedDetector constructor, so
    // calibration_array follows this loop without a call here.
    for (unsigned i = 0; i < kChannels; ++i)
      collected.calibrations[i].value.set(SqliteWrapper::cellReal(row, gql_schema::calibration_column(i)));
  }
}
