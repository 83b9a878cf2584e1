/*
 * Shows one stored beam with its samples and lets the operator edit it, promote it to the
 * reference, or delete it or a single sample. Other workspaces hand in a collection time, and
 * loadResult() then fills selected_dataset and the sample rows, on which all later actions work.
 * Removing a sample rebuilds the sum row and the summary from the remaining samples, and all of it
 * goes to the database in one transaction. Loads, row displays and exports are queued jobs, so the
 * order of posting decides what each of them sees.
 */
#include "products/gql/GQLResults.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "products/gql/gql_windows.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/xtime.h"

namespace {

constexpr std::size_t kChannels = ResultDetailed::kChannels;

// The straggling polynomial c0 + c1 v + c2 v^2 of each detector variant.
constexpr double kHighPolynomial[] = {1.30308082181028, -0.00500414637587479, 3.00110902041802e-5};
constexpr double kLowPolynomial[] = {1.42, -0.0165, 1.05e-4};

// Sample rows in the order of their time, the sum row last: the texts hold
// times of differing widths, which text order would mix up.
constexpr const char* kSampleRowsInOrder =
    "SELECT * FROM gql_main_data WHERE collect_time = ? ORDER BY timestamp = 'SUM', CAST(timestamp AS REAL);";

// Runs while the members are being initialised. The product reference it returns is also passed to
// both windows, so a parent of another type ends construction.
GQL& results_product(const VTree& tree) {
  auto* product = dynamic_cast<GQL*>(tree.parent());
  if (!product) throw std::invalid_argument("the results workspace is made as a child of a beam-range product");
  return *product;
}

// Sets the colour only when it is unset or different, so painting the same verdict again changes
// nothing.
void paint(Node& node, const char* colour) {
  if (node.color.isUnset() || node.color.get() != colour) node.color.set(colour);
}

void set_readonly(IOBase& io, bool locked) {
  if (io.readonly.isUnset() || io.readonly.get() != locked) io.readonly.set(locked);
}

// A number as the "%f" text keeps it; NULL when it is not finite.
SqliteWrapper::Value stored(double value) {
  if (!std::isfinite(value)) return nullptr;
  // Six decimals are kept: 0.1234567 becomes 0.123457, so a value read back can differ slightly
  // from the one that was written.
  return GQL::formatFixed(value, 6);
}

// The same for a value kept in single precision.
SqliteWrapper::Value stored_float(double value) { return stored(static_cast<float>(value)); }

bool all_finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

// ------------------------------------------------------------------ workspace

GQLResults::GQLResults(const VTree& tree)
    : Component(VTree().set("label", "Beam Plot").set("detail", "Beam Plot Workspace").merge(tree)),
      product_(results_product(tree)),
      result_detailed(member::tree(this, "result_detailed", "Results Detailed").set("hidden", "true")),
      selected_dataset(member::tree(this, "selected_dataset", "Selected Dataset").set("hidden", "true")),
      selected_detector(
          member::tree(this, "selected_detector", "Detector").set("dropdown/value", "true").set("readonly", "true")),
      // The select's one option: the select shows the loaded result's
      // detector through its label and icon.
      selected_detector_btn(
          member::tree(&selected_detector, "selected_detector_btn", "KTSW#0000").set("icon", "trending-down")),
      accessory(member::tree(this, "accessory", "Accessories", "True if accessory enable.")
                    .set("color", "gold")
                    .set("icon", "filter")
                    .set("store", "config")
                    .set("permissions", "develop")
                    .set("value", "false")
                    .set("readonly", "true")),
      promote_btn(member::tree(this, "promote_btn", "Save as Reference", "Promote selected Beam Data to Master Data.")
                      .set("icon", "star")
                      .set("confirm/value", "true")),
      delete_button(member::tree(this, "delete_button", "Delete", "Delete selected beam data.")
                        .set("color", "red")
                        .set("confirm/value", "true")
                        .set("icon", "trash")),
      edit_button(member::tree(this, "edit_button", "Edit", "Edit selected beam data.")
                      .set("hold/value", "true")
                      .set("color", "gold")
                      .set("icon", "edit")),
      export_button(member::tree(this, "export_button", "Export", "Export selected beam data.")
                        .set("icon", "export")
                        .set("value", kExportFolder)),
      update_button(member::tree(this, "update_button", "Update", "Save selected beam data after edited.")
                        .set("color", "lime")
                        .set("icon", "saved")
                        .set("readonly", "true")),
      highlight_bars(member::tree(this, "highlight_bars").set("hidden", "true")),
      histogram_window(member::tree(this, "histogram_window", "Histogram").set("icon", "timeline-bar-chart"), product_),
      overview_window(member::tree(this, "overview_window", "Overview").set("icon", "panel-stats"), product_) {
  // Promotion and deletion are queued, so they run in turn with loads that were posted earlier.
  // Edit and update act directly in the press handler.
  promote_btn.get(EVENT_IO_PRESSED).connect([this] { post([this] { promote(); }); });
  delete_button.get(EVENT_IO_PRESSED).connect([this] { post([this] { deleteResult(); }); });
  edit_button.get(EVENT_IO_PRESSED).connect([this] { onEdit(); });
  update_button.get(EVENT_IO_PRESSED).connect([this] { onUpdate(); });
  export_button.get(EVENT_NODE_INITIALIZED).connect([] { filesystem::create_dir(device::path(kExportFolder)); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

GQLResults::~GQLResults() = default;

void GQLResults::onInitialised() {
  // One handler serves both deletion and editing. It queues the reload of the two beam lists that
  // other workspaces keep, as either change can alter what they show.
  auto refresh = [this] {
    post([this] {
      product_.beam_plot.beam_plot_detailed.loadBeams();
      product_.database_workspace.database_overview.search();
    });
  };
  get(EVENT_RESULT_DELETED).connect(refresh);
  get(EVENT_RESULT_EDITED).connect(refresh);
  get(EVENT_VALUE_CHANGED).connect([this] { post([this] { exportCSV(); }); });
  // The sample slider takes its size from the sample count, which includes the sum row. A size
  // that is already right is not set again.
  selected_dataset.sample_count.value.get(EVENT_VALUE_CHANGED).connect([this] {
    const double size = selected_dataset.sample_count.value.get();
    AnalogIO& slider_size = result_detailed.selected_row_index.size_slider;
    if (slider_size.value.isUnset() || slider_size.value.get() != size) slider_size.value.set(size);
  });
  result_detailed.selected_row_index.value.get(EVENT_VALUE_CHANGED).connect([this] { handleDataClick(); });
  result_detailed.delete_sample_button.get(EVENT_IO_PRESSED).connect([this] { onDeleteSample(); });
}

// Name and time together identify a stored beam. Editing, updating and both kinds of deletion stop
// here when either is empty.
bool GQLResults::hasSelectedDataSet() const {
  return !selected_dataset.beam_name.value.get().empty() && !selected_dataset.collect_time.value.get().empty();
}

// This overload loads a whole beam by its time, while the one without arguments only shows a row
// of the beam already loaded. Both just queue their work, so the data is not there yet when they
// return.
void GQLResults::handleDataClick(const std::string& collect_time) {
  post([this, collect_time] { loadResult(collect_time); });
}

void GQLResults::handleDataClick() {
  // Any index beyond the rows shows nothing; the bound keeps the
  // conversion defined.
  const double index = std::min(result_detailed.selected_row_index.value.get(), 1e15);
  // Negative values and NaN fail the comparison and give row 0, and fractions are cut off, so 2.7
  // gives row 2. A row past the end passes through and is turned away by showRow().
  const std::size_t row = index > 0 ? static_cast<std::size_t>(index) : 0;
  post([this, row] { showRow(row); });
}

// ------------------------------------------------------------------ load

void GQLResults::loadResult(const std::string& collect_time) {
  // The old rows go first, because the new ones are appended by queued messages and would
  // otherwise follow those of the previous beam.
  result_detailed.clearRows();
  GQLDataSet& d = selected_dataset;
  const SqliteWrapper::Rows beams = product_.database.query(
      "SELECT * FROM gql_main WHERE collect_time = ? ORDER BY collect_time DESC LIMIT 1;", {collect_time});
  const SqliteWrapper::Rows snapshots = product_.database.query(
      "SELECT * FROM gql_beam_detector WHERE collected_time = ? ORDER BY collected_time DESC LIMIT 1;",
      {collect_time});
  // Called even when both results are empty, so the data set is handed every outcome, including a
  // time that matches no beam.
  d.loadStoredBeam(beams, snapshots);

  if (!beams.empty()) {
    selected_detector_btn.label.set(d.detector.value.get());
    // A beam without a name gets its summary but no sample rows.
    if (!SqliteWrapper::cellText(beams.back(), "name").empty()) {
      for (const SqliteWrapper::Row& row : product_.database.query(kSampleRowsInOrder, {collect_time})) {
        std::array<double, kChannels> values{};
        for (unsigned i = 0; i < kChannels; ++i) values[i] = SqliteWrapper::cellReal(row, gql_schema::data_column(i));
        // Rows are sent as messages, in query order, so the sum row arrives last. They are in the
        // table only once the queue has handled them, not when this loop ends.
        result_detailed.postMessage(SqliteWrapper::cellText(row, "timestamp"), values);
      }
    }
  }

  if (!snapshots.empty()) {
    GQLDataSet::CollectedDetector& detector = d.collected_detector;
    detector.suppressed_channels.value.set(SqliteWrapper::cellText(snapshots.back(), "suppressed_channels"));
    // Every variant text other than "High" gets the downward icon.
    selected_detector_btn.icon.set(detector.variant.value.get() == "High" ? "trending-up" : "trending-down");
    accessory.value.set(detector.accessory.value.get() == "1");
  }

  const int count = d.sample_count.value.get();
  // The count includes the sum row, so count - 1 points at it: 4 samples give a count of 5 and
  // index 4. The display is also requested directly, because the index may already have that value
  // and then nothing changes. It is queued behind the rows posted above and so finds them in
  // place. The event comes last and queues the CSV export.
  if (count > 0) {
    result_detailed.selected_row_index.value.set(count - 1);
    handleDataClick();
    emit(EVENT_VALUE_CHANGED);
  }
}

// ------------------------------------------------------------------ promote, edit, delete

void GQLResults::promote() {
  // The time is copied once and serves both the marking and the reload, which is requested whether
  // or not a beam could be promoted.
  const std::string collect_time = selected_dataset.collect_time.value.get();
  if (hasSelectedDataSet()) product_.markAsReference(collect_time);
  handleDataClick(collect_time);
}

void GQLResults::lockEditing(bool locked) {
  // The edit button is not in this list, unlike in the database workspace, because here it also
  // ends editing by a second press.
  for (IOBase* io : std::initializer_list<IOBase*>{&selected_dataset.beam_name, &selected_dataset.nominal_energy,
                                                   &selected_dataset.beam_type, &update_button})
    set_readonly(*io, locked);
}

// Works as a toggle. The first press opens the fields, and the second locks them without calling
// saveEdits() and emits the event that queues an export. Only the update button writes edits to
// the database.
void GQLResults::onEdit() {
  if (!hasSelectedDataSet()) return;
  if (!editing) {
    editing = true;
    lockEditing(false);
    return;
  }
  editing = false;
  lockEditing(true);
  emit(EVENT_VALUE_CHANGED);
}

void GQLResults::onUpdate() {
  if (!hasSelectedDataSet()) return;
  editing = false;
  // Saving emits EVENT_RESULT_EDITED, which queues the list reload. The job posted below therefore
  // comes after it and reads the beam back with its new values.
  saveEdits();
  lockEditing(true);
  const std::string collect_time = selected_dataset.collect_time.value.get();
  post([this, collect_time] {
    handleDataClick(collect_time);
    emit(EVENT_VALUE_CHANGED);
  });
}

// Takes the edited name, energy and type from the fields and judges the stored quantities anew,
// since a changed nominal energy can turn the verdict.
void GQLResults::saveEdits() {
  const GQLDataSet& d = selected_dataset;
  const std::string result =
      verdict(d.mean_energy.value.get(), d.energy_spread.value.get(), d.d80.value.get(), d.peak_percentage.value.get());
  const std::string collect_time = d.collect_time.value.get();
  const std::string name = d.beam_name.value.get();
  const SqliteWrapper::Value nominal = stored(d.nominal_energy.value.get());
  // The rows are found by time alone, because the field already holds the new name and the old one
  // is gone. Both tables are renamed in one transaction, since the delete statements match on time
  // and name and would miss rows left under the old name. The nominal energy is written to
  // expected_energy as well, which keeps the two columns equal.
  product_.database.transaction(
      {SqliteWrapper::statement("UPDATE gql_main SET name = ?, nominal_energy = ?, expected_energy = ?, beam_type = ?, "
                                "update_time = ?, result = ? WHERE collect_time = ?;",
                                {name, nominal, nominal, d.beamTypeValue(), xtime::timestamp(), result, collect_time}),
       SqliteWrapper::statement("UPDATE gql_main_data SET name = ? WHERE collect_time = ?;", {name, collect_time})});
  emit(EVENT_RESULT_EDITED);
}

void GQLResults::deleteResult() {
  if (!hasSelectedDataSet()) return;
  // Copies, because clear() below empties the fields they are read from.
  const std::string collect_time = selected_dataset.collect_time.value.get();
  const std::string name = selected_dataset.beam_name.value.get();
  product_.database.transaction(
      {SqliteWrapper::statement("DELETE FROM gql_main_data WHERE collect_time = ? AND name = ?;", {collect_time, name}),
       SqliteWrapper::statement("DELETE FROM gql_main WHERE collect_time = ? AND name = ?;", {collect_time, name})});
  result_detailed.clearRows();
  selected_dataset.clear();
  // The database workspace may show the same beam, so its row count, channel data and details are
  // emptied as well. The event goes out last, and the list reload it queues then runs after the
  // deletion.
  DatabaseDetailed& detail = product_.database_workspace.database_detailed;
  detail.rows.value.set(0);
  detail.channels_data.clear();
  detail.detailed_data.clear();
  emit(EVENT_RESULT_DELETED);
}

// ------------------------------------------------------------------ sample deletion

void GQLResults::onDeleteSample() {
  const std::string name = selected_dataset.beam_name.value.get();
  const std::string collect_time = selected_dataset.collect_time.value.get();
  // The statements are collected first and run together. The delete has to stay in front: it
  // removes every 'SUM' row of this beam and would take the new one with it if it ran after the
  // insert.
  if (const std::optional<std::string> timestamp = deleteSelectedSample()) {
    // The sample, the old and the new sum row and the summary change
    // together, so a beam never stays without its sum row.
    std::vector<SqliteWrapper::Statement> statements{SqliteWrapper::statement(
        "DELETE FROM gql_main_data WHERE collect_time = ? AND (timestamp = ? OR timestamp = 'SUM');",
        {collect_time, *timestamp})};
    reanalyzeSum(name, collect_time, *timestamp, statements);
    product_.database.transaction(statements);
  }
  // The beam is loaded again whether or not a sample was removed, so the display matches the
  // database.
  handleDataClick(collect_time);
}

// Deletes nothing itself and only names the chosen sample by its time. The sum row can be chosen
// too: its 'SUM' then makes the caller replace just that row, with a sum over all samples.
std::optional<std::string> GQLResults::deleteSelectedSample() const {
  if (!hasSelectedDataSet()) return std::nullopt;
  const double index = result_detailed.selected_row_index.value.get();
  const std::vector<std::string> times = result_detailed.timestamp.value.get();
  // The negated test also turns away NaN. The upper bound is checked as a double, before the
  // conversion, so the cast below always gets a value within the rows.
  if (!(index >= 0) || index >= static_cast<double>(times.size())) return std::nullopt;
  return times[static_cast<std::size_t>(index)];
}

GQLResults::SampleSums GQLResults::writeSumRow(const std::string& name, const std::string& collect_time,
                                               const std::string& excluded,
                                               std::vector<SqliteWrapper::Statement>& statements) const {
  SampleSums out;
  // The sample to be removed is still in the table at this point, as its delete is only waiting in
  // statements, so the query has to leave it out. The old sum row is left out too, or it would be
  // counted on top of its own samples.
  const SqliteWrapper::Rows rows = product_.database.query(
      "SELECT * FROM gql_main_data WHERE collect_time = ? AND timestamp <> 'SUM' AND timestamp <> ?;",
      {collect_time, excluded});
  for (const SqliteWrapper::Row& row : rows) {
    ++out.count;
    for (unsigned i = 0; i < kChannels; ++i) {
      // Summed in single precision. Each value goes into its channel's sum and into the total over
      // all channels: samples of 1.5 and 2.0 in one channel give 3.5 there and add 3.5 to the
      // total.
      const auto v = static_cast<float>(SqliteWrapper::cellReal(row, gql_schema::data_column(i)));
      out.total += v;
      out.sums[i] += v;
    }
  }
  // Without remaining samples no insert is added, and the zero count tells reanalyzeSum() to stop.
  if (out.count == 0) return out;
  // The column names and the placeholders are built in the same channel order as the values. 'SUM'
  // stands in the text as a literal, so name and time are the only values ahead of the sums.
  std::string sql = "INSERT INTO gql_main_data (name, collect_time, timestamp";
  for (unsigned i = 0; i < kChannels; ++i) sql += ", " + gql_schema::data_column(i);
  sql += ") VALUES (?, ?, 'SUM'";
  SqliteWrapper::Values values{name, collect_time};
  for (float sum : out.sums) {
    sql += ", ?";
    values.push_back(stored(sum));
  }
  statements.push_back(SqliteWrapper::statement(sql + ");", std::move(values)));
  return out;
}

bool GQLResults::reanalyzeSum(const std::string& name, const std::string& collect_time, const std::string& excluded,
                              std::vector<SqliteWrapper::Statement>& statements) {
  const std::string now = xtime::timestamp();
  const SampleSums s = writeSumRow(name, collect_time, excluded, statements);
  // False means that nothing was added to statements and the data set was not touched.
  if (s.count == 0) return false;

  // A fit that fails or is switched off gives no centroid: zeros, as the
  // analysis of a collected beam has it.
  GaussianFit& fit = product_.gql_gaussian_fit;
  const float peak = *std::max_element(s.sums.begin(), s.sums.end());
  // Both signs have to agree: compute() must succeed and the error code must be 0. Otherwise the
  // numbers left in the fit node are ignored and zeros go on into the quantities.
  const bool fitted = fit.compute(s.sums.data(), peak) && fit.error_code.value.get() == 0;
  const float m = fitted ? fit.mean.value.get() : 0.0f;
  const float sigma = fitted ? fit.standard_deviation.value.get() : 0.0f;
  const float a = fitted ? fit.amplitude.value.get() : 0.0f;
  // The calibrations are those of the product's detector at this moment, narrowed to single
  // precision for quantities().
  float cal[kChannels];
  for (std::size_t k = 0; k < kChannels; ++k)
    cal[k] = static_cast<float>(product_.detector_data.calibrations[k].value.get());
  const GQL::BeamQuantities b = GQL::quantities(m, sigma, a, s.total, cal, product_.detector_data.variantValue());

  GQLDataSet& d = selected_dataset;
  // An expected energy of 0 means there is nothing to compare with, so the verdict is cleared
  // instead of being set to Fail.
  if (static_cast<float>(d.expected_energy.value.get()) == 0.0f) {
    GQL::clearVerdict(d);
  } else {
    // Finiteness is tested first, so a quantity that is NaN or infinite ends as Fail without a
    // tolerance check.
    const bool pass = b.finite() && product_.withinTolerances(b.mean_energy, b.energy_spread, b.d80, b.peak_percentage);
    d.result_state.value.set(pass ? "Pass" : "Fail");
    paint(d.result_state, pass ? "green" : "red");
  }
  // One more than the samples, for the sum row: 4 remaining samples are stored as 5, and
  // loadResult() then selects index 4, the sum.
  d.sample_count.value.set(static_cast<int>(s.count + 1));
  d.mean_energy.value.set(b.mean_energy);
  d.d80.value.set(b.d80);
  d.peak_percentage.value.set(b.peak_percentage);
  d.energy_spread.value.set(b.energy_spread);
  d.update_time.value.set(now);
  d.total_charge.value.set(s.total);
  d.centroid.value.set(m);
  d.sigma.value.set(sigma);
  d.amplitude.value.set(a);
  // Has to stay behind the assignments above, because writeDataSet() reads all its values back
  // from the data set.
  statements.push_back(writeDataSet());
  return true;
}

// Only builds the statement; the caller runs it with the others. The values bind by position, so a
// column added to the text needs its value at the same place in the list, with time and name
// staying last for the WHERE clause.
SqliteWrapper::Statement GQLResults::writeDataSet() const {
  const GQLDataSet& d = selected_dataset;
  // Bound twice, to nominal_energy and to expected_energy, so the two columns get the same text.
  const SqliteWrapper::Value expected = stored_float(d.expected_energy.value.get());
  return SqliteWrapper::statement(
      "UPDATE gql_main SET nominal_energy = ?, mean_energy = ?, energy_spread = ?, d80 = ?, peak_percentage = ?, "
      "result = ?, total_charge = ?, beam_type = ?, update_time = ?, centroid = ?, sigma = ?, amplitude = ?, "
      "expected_energy = ?, expected_d80 = ?, expected_spread = ?, expected_peak_percentage = ?, "
      "user_tolerances_energy = ?, user_tolerances_d80 = ?, user_tolerances_spread = ?, "
      "user_tolerances_peak_percentage = ?, detector = ?, sample_count = ?, theoretical_sigma = ? WHERE collect_time = "
      "? AND name = ?;",
      {expected,
       stored_float(d.mean_energy.value.get()),
       stored_float(d.energy_spread.value.get()),
       stored_float(d.d80.value.get()),
       stored_float(d.peak_percentage.value.get()),
       d.result_state.value.get(),
       stored_float(d.total_charge.value.get()),
       d.beamTypeValue(),
       d.update_time.value.get(),
       stored_float(d.centroid.value.get()),
       stored_float(d.sigma.value.get()),
       stored_float(d.amplitude.value.get()),
       expected,
       stored_float(d.expected_d80.value.get()),
       stored_float(d.expected_spread.value.get()),
       stored_float(d.expected_peak_percentage.value.get()),
       stored_float(d.user_tolerances_energy.value.get()),
       stored_float(d.user_tolerances_d80.value.get()),
       stored_float(d.user_tolerances_spread.value.get()),
       stored_float(d.user_tolerances_peak_percentage.value.get()),
       d.detector.value.get(),
       static_cast<std::uint32_t>(d.sample_count.value.get()),
       stored_float(d.theoretical_sigma.value.get()),
       d.collect_time.value.get(),
       d.beam_name.value.get()});
}

// ------------------------------------------------------------------ verdict and row display

std::string GQLResults::verdict(double mean, double spread, double d80, double peak) const {
  // A mean energy of exactly 0 stands for a beam without a result, as when no centroid was found.
  // NaN is not equal to 0 and goes on to the next check.
  if (mean == 0.0) return "n/a";
  const GQLDataSet& d = selected_dataset;
  // Needed ahead of the comparisons: each comparison with NaN is false, so without this check a
  // beam with a NaN quantity would count as a pass.
  if (!all_finite({mean, spread, d80, peak})) return "Fail";
  // A deviation equal to its tolerance passes.
  const bool fail = d.user_tolerances_energy.value.get() < std::fabs(mean - d.nominal_energy.value.get()) ||
                    d.user_tolerances_spread.value.get() < std::fabs(spread - d.expected_spread.value.get()) ||
                    d.user_tolerances_d80.value.get() < std::fabs(d80 - d.expected_d80.value.get()) ||
                    d.user_tolerances_peak_percentage.value.get() <
                        std::fabs(peak - d.expected_peak_percentage.value.get());
  // With a nominal energy of 150 and a tolerance of 0.5, a mean of 150.5 passes and 150.6 fails.
  // The energy is held against nominal_energy, which the operator can edit, and the other three
  // against their expected values. One miss is enough to fail.
  return fail ? "Fail" : "Pass";
}

// Copies one row into the data set's channels and fits it again for the curve. It runs as a queued
// job, so the rows may have changed since the click, and the row is checked against the present
// count.
void GQLResults::showRow(std::size_t row) {
  const std::size_t count = result_detailed.timestamp.value.get().size();
  if (row >= count) return;
  GQLDataSet& d = selected_dataset;
  float values[kChannels] = {};
  for (std::size_t i = 0; i < kChannels; ++i) {
    // A column shorter than the times (a row not yet complete) is left
    // out; the fit takes 0 there.
    const std::vector<double> column = result_detailed.channel_data[i].value.get();
    if (row >= column.size()) continue;
    AnalogIO& channel = d.channels[i];
    // Channels whose value stays the same are not set again, which avoids needless changes when
    // neighbouring rows are alike.
    if (channel.value.isUnset() || channel.value.get() != column[row]) channel.value.set(column[row]);
    values[i] = static_cast<float>(column[row]);
  }
  GaussianFit& fit = product_.gql_gaussian_fit;
  // The sum row and the single samples take this same path, each fitted with its own largest
  // channel as the peak.
  fit.compute(values, *std::max_element(std::begin(values), std::end(values)));
  const double v = d.mean_energy.value.get();
  const double(&c)[3] = product_.detector_data.variantValue() == 1 ? kHighPolynomial : kLowPolynomial;
  // The polynomial in nested form: with v = 200 and the low variant it is 1.42 + 200 * (-0.0165 +
  // 200 * 0.000105) = 2.32. NaN, zero and negative energies give 0.
  const double theoretical = v > 0 ? std::fabs(c[0] + v * (c[1] + v * c[2])) : 0.0;
  // The order is fixed: mean, standard deviation, amplitude, theoretical sigma. The first three
  // come from the fit just made and the last from the stored mean energy.
  d.gaussian_fit_vector.value.setAlways(std::vector<double>{fit.mean.value.get(), fit.standard_deviation.value.get(),
                                                            fit.amplitude.value.get(), theoretical});
}

// ------------------------------------------------------------------ histogram window

GQLResults::HistogramWindow::HistogramWindow(const VTree& tree, GQL& product)
    : ReferenceWorkWindow<GQL>(tree, product) {}

GQLResults::HistogramWindow::~HistogramWindow() = default;

// Draws the loaded beam with the calibration stored with it, so a later change to the detector
// does not alter the picture of an old beam.
HTML& GQLResults::HistogramWindow::renderWindowHTML(HTML& element) const {
  const GQL& gql = node();
  const GQLResults& results = gql.results;
  const GQLDataSet& shown = results.selected_dataset;
  const gql_windows::HistogramFrame frame = gql_windows::histogram_frame(element);
  HTML& figure = gql_windows::charge_bars(frame.holder, gql, shown, shown.collected_detector.calibration_array);
  figure.setAttribute("line-mode", true);
  // The sample selector sits in the same holder as the figure. Moving it changes
  // selected_row_index, which leads through handleDataClick() to showRow() and so to new bars.
  results.result_detailed.selected_row_index.renderFormGroupHTML(frame.holder, "Sample")
      .addClass("bp5-inline")
      .setAttribute("style", "padding: 0 20px;");
  results.result_detailed.renderDetailsHTML(frame.lower);
  return frame.outer;
}

// ------------------------------------------------------------------ overview window

GQLResults::OverviewWindow::OverviewWindow(const VTree& tree, GQL& product)
    : ReferenceWorkWindow<GQL>(tree, product) {}

GQLResults::OverviewWindow::~OverviewWindow() = default;

// Shows the detector recorded with the beam, through selected_detector and accessory, not the
// product's present choice. Header and footer are added to element itself and stay outside the
// scrolling column.
HTML& GQLResults::OverviewWindow::renderWindowHTML(HTML& element) const {
  const GQL& gql = node();
  const GQLResults& results = gql.results;
  const GQLDataSet& shown = results.selected_dataset;

  gql_windows::detector_header(element, results.selected_detector, results.accessory);

  HTML& scroll = element.addColumn("gaps");
  scroll.addClass("scroll margin-05");
  scroll.setAttribute("style", "overflow-y: auto;");
  HTML& main = scroll.addColumn("gaps-column");

  // The references are the expected values kept with this beam, not the present master data, so a
  // later promotion does not shift an old comparison. They go in by position as energy, d80,
  // spread, peak. The closing false leaves the table open to edits, while the beam plot passes
  // true.
  gql_windows::comparison_table(
      main, shown,
      {shown.expected_energy, shown.expected_d80, shown.expected_spread, shown.expected_peak_percentage},
      shown.show_info_user_tolerances, false);

  shown.info_user_tolerances.renderInputHTML(main);
  main.addBr();
  gql_windows::verdict_row(main, shown.result_state);

  main.addBr();
  // Built by hand so that the summary line can hold the export, edit, update and delete buttons.
  // The empty growing cell pushes them to the right.
  HTML& information = main.addChild("details");
  information.setAttribute("open", true);
  HTML& summary = information.addChild("summary");
  summary.addClass("row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("info-sign");
  summary.addLabel("pointer-none", "Beam Infomation");
  summary.addDiv("grow-1");
  results.export_button.renderDownloadButton(summary).addClass("x-compact").setAttribute("iconic", true);
  for (const ButtonIO* button : {&results.edit_button, &results.update_button, &results.delete_button})
    button->renderInputHTML(summary).addClass("x-compact").setAttribute("iconic", true);
  // The previews appear in the order of this table. Pointers to the common base let fields of
  // different types share one list, each with its own classes.
  const std::pair<const Vertex*, const char*> previews[] = {
      {&shown.collect_time, "bp5-inline"},
      {&shown.beam_name, "bp5-inline"},
      {&shown.nominal_energy, "bp5-inline"},
      {&shown.beam_type, "bp5-inline compact"},
      {&shown.update_time, "bp5-inline"},
      {&shown.energy_spread, "bp5-inline"},
      {&shown.total_charge, "bp5-inline"},
      {&shown.centroid, "bp5-inline"},
      {&shown.sigma, "bp5-inline"},
      {&shown.amplitude, "bp5-inline"},
      {&shown.sample_count, "bp5-inline"},
      {&shown.collected_detector.suppressed_channels, "bp5-inline"},
  };
  for (const auto& [io, classes] : previews) io->renderPreviewHTML(information).addClass(classes);

  main.addBr();
  results.promote_btn.renderInputHTML(main).addClass("bp5-intent-primary bp5-fill");

  HTML& footer = element.addColumn("gaps");
  footer.addClass("margin-05");
  HTML& inner = footer.addColumn("gaps");
  inner.setAttribute("style", "gap: 2px;");
  // The operation mode belongs to the product, so this is the same control that the other overview
  // windows show.
  HTML& mode = inner.addRow("align-center justify-end grow-1");
  mode.setAttribute("style", "gap: 2px;");
  mode.addLabel("", "Operation Mode: ")
      .setAttribute("style", "height: 1rem; align-content: center; font-size: 0.8rem; font-weight: bold; margin-right: 3px;");
  gql.operation_mode.renderInputHTML(mode).addClass("bp5-small");
  return element;
}
