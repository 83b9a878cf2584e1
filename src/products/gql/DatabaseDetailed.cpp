/*
 * Shows one stored beam in detail: its channel values as the table's column and its analysed
 * values in a data set that the page previews. loadBeam fills both from three database tables by
 * the beam's collection time, and updateEditedData writes the edited name, energy and type back
 * under the same key. loadCompareLine works apart from them: it looks a beam up by name and hands
 * its channels over as integers for comparison.
 */
#include "products/gql/DatabaseDetailed.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "products/gql/gql_windows.h"
#include "std/xtime.h"

namespace {

constexpr std::size_t kDetailChannels = GQLDataSet::kChannels;

// The newest channel row in text order of the timestamps: the sum row
// "SUM" sorts after every sample time.
constexpr const char* kDetailNewestRowOfBeam =
    "SELECT * FROM gql_main_data WHERE collect_time = ? AND name = ? ORDER BY timestamp DESC LIMIT 1;";
// Matches by name alone, so when several beams share a name, the row with the greatest timestamp
// text is taken.
constexpr const char* kDetailNewestRowOfName =
    "SELECT * FROM gql_main_data WHERE name = ? ORDER BY timestamp DESC LIMIT 1;";

// Toward zero; 0 for what no 32-bit integer holds.
std::int32_t detail_truncated(double value) {
  // Tested before the cast, because converting a double outside the integer's range is undefined
  // in C++. The bounds lie one beyond the limits since the cast drops the fraction: 2147483647.9
  // is accepted and gives 2147483647, while 2147483648.0 gives 0.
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
  // The row count goes down first, before the column it describes is emptied.
  rows.value.set(0);
  channels_data.clear();
  detailed_data.clear();
}

void DatabaseDetailed::loadBeam(const std::string& collect_time, const std::string& name) {
  // Clearing first means that a beam without a channel row shows an empty table rather than the
  // channels of the beam loaded before.
  clearBeam();
  GQLDataSet& d = detailed_data;

  // The channels of this beam only: another stored beam may carry its name.
  const SqliteWrapper::Rows channel_rows = database.query(kDetailNewestRowOfBeam, {collect_time, name});
  if (!channel_rows.empty()) {
    std::vector<double> values(kDetailChannels);
    // Each channel is kept twice: as a field of the data set and as an element of the table's
    // column, which is set in one go after the loop.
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
  // This table calls its key collected_time, where the other two say collect_time.
  const SqliteWrapper::Rows snapshots = database.query(
      "SELECT * FROM gql_beam_detector WHERE collected_time = ? ORDER BY collected_time DESC LIMIT 1;",
      {collect_time});
  // Has to run before the fit vector is built, as the vector is read from the data set this call
  // fills. Without a beam row the vector is not written.
  d.loadStoredBeam(beams, snapshots);
  if (!beams.empty())
    d.gaussian_fit_vector.value.setAlways(std::vector<double>{d.centroid.value.get(), d.sigma.value.get(),
                                                              d.amplitude.value.get(),
                                                              d.theoretical_sigma.value.get()});
}

void DatabaseDetailed::loadCompareLine(const std::string& name) {
  // Cleared even when the name is not found; compare_line_db_data then keeps its previous line.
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
  // The fields are read when the queued task runs, not when the method is called, so edits made in
  // between are included.
  Node::post([this] {
    const GQLDataSet& d = detailed_data;
    const std::string name = d.beam_name.value.get();
    const std::string collect_time = d.collect_time.value.get();
    // Both tables change in one transaction, because loadBeam finds the channels by collection
    // time and name together: a name changed in gql_main alone would leave the beam without its
    // channels. The collection time is the key and is not itself updated. The energy is written
    // with six decimals, the form that the search of DatabaseOverview also binds: 70.5 becomes
    // 70.500000.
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
    // Pointers to members of detailed_data, which outlives this call; no field is copied.
    std::vector<std::pair<const Vertex*, const char*>> previews;
  };
  // The widths of the four columns add up to 100 % (30 + 25 + 20 + 25), so widening one means
  // narrowing another.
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
  return gql_windows::table_window_body(element, node());
}
