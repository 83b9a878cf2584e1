#include "products/gql/DatabaseDetailed.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "std/xtime.h"

namespace {

constexpr std::size_t kDetailChannels = GQLDataSet::kChannels;

// The newest channel row in text order of the timestamps: the sum row
// "SUM" sorts after every sample time.
constexpr const char* kDetailNewestRowOfBeam =
    "SELECT * FROM gql_main_data WHERE collect_time = ? AND name = ? ORDER BY timestamp DESC LIMIT 1;";
constexpr const char* kDetailNewestRowOfName =
    "SELECT * FROM gql_main_data WHERE name = ? ORDER BY timestamp DESC LIMIT 1;";

void detail_paint(Node& node, const char* colour) {
  if (node.color.isUnset() || node.color.get() != colour) node.color.set(colour);
}

// Toward zero; 0 for what no 32-bit integer holds.
std::int32_t detail_truncated(double value) {
  if (!std::isfinite(value) || value <= std::numeric_limits<std::int32_t>::min() - 1.0 ||
      value >= std::numeric_limits<std::int32_t>::max() + 1.0)
    return 0;
  return static_cast<std::int32_t>(value);
}

}  // namespace

DatabaseDetailed::DatabaseDetailed(const VTree& tree)
    : VectorIOTable(VTree().set("columns/value", "channels_data").set("hidden", "true").merge(tree)),
      database(GQL::kDatabasePath),
      channels_data(member::tree(this, "channels_data", "Current (pC)").set("format", ".3f").set("readonly", "true")),
      detailed_data(member::tree(this, "detailed_data", "Detailed Data").set("hidden", "true")),
      suppressed_data(member::tree(this, "suppressed_data").set("hidden", "true")),
      window(member::tree(this, "window", "Details").set("icon", "list-detail-view"), *this),
      selected_row_index(member::tree(this, "selected_row_index", "Row Index").set("value", "0")),
      highlight_bars(member::tree(this, "highlight_bars").set("hidden", "true")),
      compare_line_db_data(member::tree(this, "compare_line_db_data").set("hidden", "true")) {}

DatabaseDetailed::~DatabaseDetailed() = default;

// ------------------------------------------------------------------ load

void DatabaseDetailed::clearBeam() {
  rows.value.set(0);
  channels_data.clear();
  detailed_data.clear();
}

void DatabaseDetailed::loadBeam(const std::string& collect_time, const std::string& name) {
  clearBeam();
  GQLDataSet& d = detailed_data;

  // The channels of this beam only: another stored beam may carry its name.
  const SqliteWrapper::Rows channel_rows = database.query(kDetailNewestRowOfBeam, {collect_time, name});
  if (!channel_rows.empty()) {
    std::vector<double> values(kDetailChannels);
    for (unsigned i = 0; i < kDetailChannels; ++i) {
      values[i] = SqliteWrapper::cellReal(channel_rows.back(), gql_schema::data_column(i));
      d.channels[i].value.set(values[i]);
    }
    channels_data.value.set(values);
    rows.value.set(values.size());
  }

  const SqliteWrapper::Rows beams =
      database.query("SELECT * FROM gql_main WHERE collect_time = ? ORDER BY collect_time DESC LIMIT 1;",
                     {collect_time});
  if (!beams.empty()) {
    const SqliteWrapper::Row& row = beams.back();
    d.collect_time.value.set(SqliteWrapper::cellText(row, "collect_time"));
    d.update_time.value.set(SqliteWrapper::cellText(row, "update_time"));
    d.beam_name.value.set(SqliteWrapper::cellText(row, "name"));
    const std::string type = SqliteWrapper::cellText(row, "beam_type");
    if (type == "Master") d.setBeamType(GQLDataSet::kBeamTypeMaster);
    if (type == "Normal") d.setBeamType(GQLDataSet::kBeamTypeNormal);
    const std::string result = SqliteWrapper::cellText(row, "result");
    d.result_state.value.set(result);
    detail_paint(d.result_state, result == "Pass" ? "green" : result == "Fail" ? "red" : "gray");
    struct Column {
      AnalogIO& io;
      const char* name;
    };
    const Column columns[] = {{d.nominal_energy, "nominal_energy"},
                              {d.mean_energy, "mean_energy"},
                              {d.energy_spread, "energy_spread"},
                              {d.d80, "d80"},
                              {d.peak_percentage, "peak_percentage"},
                              {d.total_charge, "total_charge"},
                              {d.centroid, "centroid"},
                              {d.sigma, "sigma"},
                              {d.amplitude, "amplitude"},
                              {d.theoretical_sigma, "theoretical_sigma"},
                              {d.expected_energy, "expected_energy"},
                              {d.expected_spread, "expected_spread"},
                              {d.expected_d80, "expected_d80"},
                              {d.expected_peak_percentage, "expected_peak_percentage"},
                              {d.user_tolerances_energy, "user_tolerances_energy"},
                              {d.user_tolerances_spread, "user_tolerances_spread"},
                              {d.user_tolerances_d80, "user_tolerances_d80"},
                              {d.user_tolerances_peak_percentage, "user_tolerances_peak_percentage"}};
    for (const Column& column : columns) column.io.value.set(SqliteWrapper::cellReal(row, column.name));
    struct Delta {
      AnalogIO& delta;
      const AnalogIO& actual;
      const AnalogIO& expected;
      const AnalogIO& tolerance;
    };
    const Delta deltas[] = {{d.delta_energy, d.mean_energy, d.expected_energy, d.user_tolerances_energy},
                            {d.delta_spread, d.energy_spread, d.expected_spread, d.user_tolerances_spread},
                            {d.delta_d80, d.d80, d.expected_d80, d.user_tolerances_d80},
                            {d.delta_peak_percentage, d.peak_percentage, d.expected_peak_percentage,
                             d.user_tolerances_peak_percentage}};
    for (const Delta& delta : deltas)
      delta.delta.value.set(std::fabs(delta.actual.value.get() - delta.expected.value.get()));
    d.detector.value.set(SqliteWrapper::cellText(row, "detector"));
    d.sample_count.value.set(SqliteWrapper::cellInt(row, "sample_count"));
    d.gaussian_fit_vector.value.setAlways(std::vector<double>{d.centroid.value.get(), d.sigma.value.get(),
                                                              d.amplitude.value.get(),
                                                              d.theoretical_sigma.value.get()});
    // A deviation equal to its tolerance is within it.
    for (const Delta& delta : deltas)
      detail_paint(delta.delta, delta.delta.value.get() > delta.tolerance.value.get() ? "red" : "green");
  }

  const SqliteWrapper::Rows snapshots = database.query(
      "SELECT * FROM gql_beam_detector WHERE collected_time = ? ORDER BY collected_time DESC LIMIT 1;",
      {collect_time});
  if (!snapshots.empty()) {
    const SqliteWrapper::Row& row = snapshots.back();
    GQLDataSet::CollectedDetector& detector = d.collected_detector;
    detector.nickname.value.set(SqliteWrapper::cellText(row, "nickname"));
    detector.serial_number.value.set(SqliteWrapper::cellText(row, "serial_number"));
    detector.variant.value.set(SqliteWrapper::cellText(row, "variant"));
    detector.accessory.value.set(SqliteWrapper::cellText(row, "accessories"));
    detector.filter_thickness.value.set(SqliteWrapper::cellReal(row, "filter_thickness"));
    detector.filter_sigma.value.set(SqliteWrapper::cellReal(row, "filter_sigma"));
    for (unsigned i = 0; i < kDetailChannels; ++i)
      detector.calibrations[i].value.set(SqliteWrapper::cellReal(row, gql_schema::calibration_column(i)));
  }
}

void DatabaseDetailed::loadCompareLine(const std::string& name) {
  suppressed_data.clear();
  const SqliteWrapper::Rows found = database.query(kDetailNewestRowOfName, {name});
  if (found.empty()) return;
  std::vector<int> line(kDetailChannels);
  for (unsigned i = 0; i < kDetailChannels; ++i)
    line[i] = detail_truncated(SqliteWrapper::cellReal(found.back(), gql_schema::data_column(i)));
  compare_line_db_data.value.setAlways(line);
}

// ------------------------------------------------------------------ edit

void DatabaseDetailed::updateEditedData() {
  Node::post([this] {
    const GQLDataSet& d = detailed_data;
    const std::string name = d.beam_name.value.get();
    const std::string collect_time = d.collect_time.value.get();
    database.transaction(
        {SqliteWrapper::statement(
             "UPDATE gql_main SET name = ?, nominal_energy = ?, beam_type = ?, update_time = ? WHERE collect_time = ?;",
             {name, GQL::formatFixed(d.nominal_energy.value.get(), 6), d.beamTypeValue(), xtime::timestamp(),
              collect_time}),
         SqliteWrapper::statement("UPDATE gql_main_data SET name = ? WHERE collect_time = ?;", {name, collect_time})});
  });
}

// ------------------------------------------------------------------ page

HTML& DatabaseDetailed::renderContentHTML(HTML& element) const {
  HTML& row = element.addRow("align-normal justify-between scroll");
  row.setAttribute("style", "height: 85%; flex-direction: row; overflow-y: auto;");
  const GQLDataSet& d = detailed_data;
  struct Fieldset {
    const char* legend;
    const char* classes;
    const char* style;
    std::vector<std::pair<const Vertex*, const char*>> previews;
  };
  const Fieldset fieldsets[] = {
      {"Beam Infomation 1",
       "gaps-column",
       "width: 30%; margin: 0.25rem;",
       {{&d.collect_time, "bp5-inline"},
        {&d.beam_name, "bp5-inline"},
        {&d.update_time, "bp5-inline"},
        {&d.beam_type, "bp5-inline compact"}}},
      {"Beam Infomation 2",
       "gaps",
       "width: 25%; margin: 0.25rem;",
       {{&d.result_state, "bp5-inline compact"},
        {&d.detector, "bp5-inline compact"},
        {&d.nominal_energy, "bp5-inline compact"},
        {&d.sample_count, "bp5-inline compact"}}},
      {"Beam Analyzed Data 1",
       "gaps",
       "width: 20%; margin: 0.25rem;",
       {{&d.centroid, "bp5-inline compact"}, {&d.sigma, "bp5-inline compact"}, {&d.amplitude, "bp5-inline compact"}}},
      {"Beam Analyzed Data 2",
       "gaps",
       "width: 25%; margin: 0.25rem;",
       {{&d.mean_energy, "bp5-inline compact"},
        {&d.d80, "bp5-inline compact"},
        {&d.energy_spread, "bp5-inline compact"},
        {&d.total_charge, "bp5-inline compact"}}},
  };
  for (const Fieldset& f : fieldsets) {
    HTML& column = row.addColumn(f.classes);
    column.setAttribute("style", f.style);
    HTML& fieldset = column.addFieldset("", f.legend);
    for (const auto& [io, classes] : f.previews) io->renderPreviewHTML(fieldset).addClass(classes);
  }
  return row;
}

DatabaseDetailed::DerivedWindow::DerivedWindow(const VTree& tree, DatabaseDetailed& table)
    : ReferenceWorkWindow<DatabaseDetailed>(tree, table) {}

DatabaseDetailed::DerivedWindow::~DerivedWindow() = default;

HTML& DatabaseDetailed::DerivedWindow::renderWindowHTML(HTML& element) const {
  HTML& outer = element.addColumn("gaps");
  outer.addClass("full-width");
  outer.setAttribute("style", "height: 100%;");
  HTML& column = outer.addColumn("gaps-column");
  node().renderContentHTML(column);
  return column;
}
