/*
 * Fills a table with one row per beam of a run preset, along with a header of date, verdict and
 * progress, from an SQLite database. Once the node is initialised it creates the tables, fills the
 * program select and loads the newest run of the selected program and detector. Queries run in the
 * calling code, but changes to the rows are handed to Node::post as closures. Rows are counted
 * from the newest entry, row 0 being the last one appended, so the loads post their beams in
 * descending order.
 */
#include "products/gql/RunPresetOverview.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/gql/gql_schema.h"
#include "products/gql/gql_windows.h"
#include "std/xtime.h"

namespace {

constexpr const char* kOverviewDatabase = "/root/config/gql_database.db";

VTree overview_defaults(const VTree& tree) {
  return VTree()
      .set("hidden", "true")
      .set("columns/value", "time,nominal_energy,measured_energy,result")
      .merge(tree);
}

VTree overview_number_column(Vertex* owner, const char* name) {
  return member::tree(owner, name).set("format", ".2f").set("readonly", "true");
}

// A count as the column keeps it: out-of-range values end at the nearest
// bound rather than wrapping round.
std::uint16_t overview_count(double count) {
  // The negated test also catches NaN, which compares false with everything, so NaN and -3 both
  // give 0.
  if (!(count > 0)) return 0;
  // The bound is tested before the cast, because casting a double outside the 16-bit range is
  // undefined. 70000 gives 65535 and 12.9 gives 12.
  return count >= 65535.0 ? 65535 : static_cast<std::uint16_t>(count);
}

// The date part of a "%F %T" text.
std::string overview_date(const std::string& time) { return time.substr(0, time.find(' ')); }

// Element n - 1 - row of the list takes the value; true when it changed.
template <typename T>
bool overview_rewrite_row(std::vector<T>& list, int row, const T& value) {
  if (row < 0 || static_cast<std::size_t>(row) >= list.size()) return false;
  // Rows count back from the end: in a list of 5, row 0 is element 4 and row 4 is element 0.
  T& element = list[list.size() - 1 - static_cast<std::size_t>(row)];
  if (element == value) return false;
  element = value;
  return true;
}

// Works on a copy of the column's list and sets it back only when the element differed, so an
// equal value causes no set.
template <typename Column, typename T>
void overview_rewrite_column(Column& column, int row, const T& value) {
  auto list = column.value.get();
  if (overview_rewrite_row(list, row, value)) column.value.set(list);
}

}  // namespace

// ------------------------------------------------------------------ table

RunPresetOverview::RunPresetOverview(const VTree& tree)
    : VectorIOTable(overview_defaults(tree)),
      database(kOverviewDatabase),
      time(member::tree(this, "time").set("readonly", "true")),
      nominal_energy(overview_number_column(this, "nominal_energy")),
      measured_energy(overview_number_column(this, "measured_energy")),
      centroid(overview_number_column(this, "centroid")),
      sigma(overview_number_column(this, "sigma")),
      amplitude(overview_number_column(this, "amplitude")),
      theoretical_sigma(overview_number_column(this, "theoretical_sigma")),
      sample_count(overview_number_column(this, "sample_count")),
      result(member::tree(this, "result").set("readonly", "true")),
      selected_row_index(member::tree(this, "selected_row_index", "Row Index").set("value", "-1")),
      run_preset_progress_bar(
          member::tree(this, "run_preset_progress_bar", "Status").set("value", "0").set("readonly", "true")),
      run_preset_mode(member::hooked(member::tree(this, "run_preset_mode", "Run Preset")
                                         .set("dropdown/value", "true")
                                         .set("enable_when_selected/value", "true"),
                                     EVENT_VALUE_CHANGED, [this] { onProgramChosen(); })),
      selected_run_preset_mode(
          member::tree(this, "selected_run_preset_mode", "Selected Beam Run Name").set("store", "config")),
      selected_detector_mode(member::tree(this, "selected_detector_mode", "Selected Detector").set("store", "config")),
      expected_bars(member::tree(this, "expected_bars").set("hidden", "true")),
      gaussian_fit_vector(member::tree(this, "gaussian_fit_vector").set("hidden", "true")),
      run_preset_result(member::tree(this, "run_preset_result", "Result").set("value", "Pass").set("color", "green")),
      run_preset_date(member::tree(this, "run_preset_date", "Date").set("value", "2000-01-01").set("readonly", "true")),
      running(member::tree(this, "running", "Running", "Beam Run Status.").set("value", "false").set("readonly", "true")),
      process_time(member::tree(this, "process_time", "Collection time of run preset processing.").set("value", "10")),
      process_period_time(member::tree(this, "process_period_time", "The time of each collection.").set("value", "1")),
      compare_energy(member::tree(this, "compare_energy").set("value", "0").set("hidden", "true")),
      beam_complete_status(
          member::tree(this, "beam_complete_status", "Beams Complete").set("value", "0 / 0").set("readonly", "true")),
      window(member::tree(this, "window", "Overview").set("icon", "panel-stats"), *this) {
  // The slots exist before the select's start passes, which take them as
  // its options; so they are made here rather than when the table has
  // started. Their label is set, empty, so that an empty slot reads as ""
  // rather than as its name.
  for (std::size_t k = 0; k < kOptionSlots; ++k) {
    // The name is what the select's value holds; the label, filled in later by
    // loadRunPresetOptions, carries the program's name.
    const std::string name = "ktsw_detector_" + std::to_string(k);
    option_slots_.push_back(std::make_shared<ButtonIO>(
        VTree(&run_preset_mode).set("name", name).set("label", "").set("hidden", "true")));
  }
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

RunPresetOverview::~RunPresetOverview() = default;

// The steps depend on each other: ready comes first so that onProgramChosen acts on a choice made
// by loadRunPresetOptions, the tables must exist before they are queried, and the options come
// before loadRun, which searches by the selected program.
void RunPresetOverview::onInitialised() {
  // The slots are the select's options since its start passes; choices
  // count from here on.
  ready.store(true);
  gql_schema::create_run_preset_tables(database);
  loadRunPresetOptions();
  loadRun("");
}

void RunPresetOverview::onProgramChosen() {
  // While the select starts, its slots still have empty labels and no program has been chosen, so
  // the stored program must not be touched.
  if (!ready.load()) return;
  const std::string label = run_preset_mode.getSelectedLabel();
  if (!label.empty()) selected_run_preset_mode.value.set(label);
}

// ------------------------------------------------------------------ rows

AnalogVectorIO* RunPresetOverview::numberColumns(std::size_t k) {
  // The order must match the six numbers of a Row as postMessage and updateMessage fill them; k
  // runs from 0 to 5.
  AnalogVectorIO* columns[] = {&nominal_energy, &measured_energy, &centroid, &sigma, &amplitude, &theoretical_sigma};
  return columns[k];
}

// The arguments are packed into a Row that the closure holds by value, so the caller's strings may
// be gone by the time append runs.
void RunPresetOverview::postMessage(int count, const std::string& when, double nominal, double measured,
                                   double fit_centroid, double fit_sigma, double fit_amplitude, double fit_theoretical,
                                   const std::string& verdict) {
  const Row row{overview_count(count), when, {nominal, measured, fit_centroid, fit_sigma, fit_amplitude, fit_theoretical},
                verdict};
  Node::post([this, row] { append(row); });
}

// The row is resolved when the closure runs, not when this is called, so rows appended in between
// shift which beam it means.
void RunPresetOverview::updateMessage(int row, int count, const std::string& when, double nominal, double measured,
                                      double fit_centroid, double fit_sigma, double fit_amplitude,
                                      double fit_theoretical, const std::string& verdict) {
  const Row values{overview_count(count), when,
                   {nominal, measured, fit_centroid, fit_sigma, fit_amplitude, fit_theoretical}, verdict};
  Node::post([this, row, values] { rewrite(row, values); });
}

// Clearing is posted like the rows: loads clear first and then append, and emptying the columns
// directly could let rows posted earlier turn up after it.
void RunPresetOverview::clearAll() {
  Node::post([this] { empty(); });
}

void RunPresetOverview::append(const Row& row) {
  sample_count.append(row.sample_count);
  time.pushBack(row.time);
  for (std::size_t k = 0; k < 6; ++k) numberColumns(k)->append(row.numbers[k]);
  result.append(row.result);
  rows.value.set(nominal_energy.value.get().size());
  if (rows.value.get() <= kRowLimit) return;
  // Only the displayed columns are cut: the others are read from their end.
  time.removeFirst();
  // After the cut the columns differ in length: three rows past the limit, nominal_energy holds
  // kRowLimit entries and centroid kRowLimit + 3. Their last entries still belong to the same
  // beam.
  nominal_energy.removeFirst();
  measured_energy.removeFirst();
  result.removeFirst();
  rows.value.set(nominal_energy.value.get().size());
}

// Each column finds the row from its own end, so columns of different length change the same beam:
// row 2 is element 7 of 10 in nominal_energy and element 9 of 12 in centroid.
void RunPresetOverview::rewrite(int row, const Row& values) {
  overview_rewrite_column(sample_count, row, values.sample_count);
  overview_rewrite_column(time, row, values.time);
  for (std::size_t k = 0; k < 6; ++k) overview_rewrite_column(*numberColumns(k), row, values.numbers[k]);
  overview_rewrite_column(result, row, values.result);
}

void RunPresetOverview::empty() {
  rows.value.set(0);
  time.clear();
  for (std::size_t k = 0; k < 6; ++k) numberColumns(k)->clear();
  // sample_count too: it would otherwise grow by every load for the life of
  // the program.
  sample_count.clear();
  result.clear();
}

// ------------------------------------------------------------------ header and loads

void RunPresetOverview::resetHeader() {
  run_preset_date.value.set(overview_date(xtime::timestamp_seconds()));
  run_preset_result.value.set("not complete");
  run_preset_result.color.set("clear");
}

void RunPresetOverview::loadProgramBeams() {
  resetHeader();
  clearAll();
  const SqliteWrapper::Rows programs =
      database.query("SELECT * FROM run_preset_rule WHERE run_preset_name = ?;", {selected_run_preset_mode.value.get()});
  for (const SqliteWrapper::Row& program : programs) {
    const auto beams = program.find("beam_number");
    // A beam_number that is absent or not stored as an integer, such as NULL, skips the program.
    if (beams == program.end() || beams->second.type != "INT") continue;
    // With beam_number 3 the columns data2, data1 and data0 are posted in turn, so data0 is
    // appended last and becomes row 0. A count of 0 posts nothing.
    const int count = SqliteWrapper::cellInt(program, "beam_number");
    // From the last beam down, so that beam k becomes row k.
    for (int k = count - 1; k >= 0; --k)
      postMessage(0, "", SqliteWrapper::cellReal(program, "data" + std::to_string(k)), 0, 0, 0, 0, 0, "");
  }
}

// The header is reset before the query, so that a search without a result leaves nothing of the
// run shown before.
void RunPresetOverview::loadRun(const std::string& name) {
  run_preset_date.value.set("");
  beam_complete_status.value.set("0 / 0");
  run_preset_result.value.set("not complete");
  run_preset_result.color.set("clear");
  run_preset_progress_bar.value.set(0.0);

  const SqliteWrapper::Rows runs =
      name.empty() ? database.query("SELECT * FROM run_preset WHERE mode_name = ? AND detector = ? ORDER BY "
                                    "update_time DESC LIMIT 1;",
                                    {selected_run_preset_mode.value.get(), selected_detector_mode.value.get()})
                   : database.query("SELECT * FROM run_preset WHERE name = ?;", {name});
  std::string run;
  if (!runs.empty()) {
    const SqliteWrapper::Row& stored = runs.back();
    // Two ints of at most 11 characters each, " / " and the closing zero need 26 bytes.
    char status[32];
    std::snprintf(status, sizeof status, "%d / %d", SqliteWrapper::cellInt(stored, "beam_complete"),
                  SqliteWrapper::cellInt(stored, "beam_number"));
    beam_complete_status.value.set(status);
    run_preset_date.value.set(overview_date(SqliteWrapper::cellText(stored, "update_time")));
    const std::string verdict = SqliteWrapper::cellText(stored, "result");
    // Just these two texts count as a final verdict; any other stored text shows as not complete.
    if (verdict == "Pass" || verdict == "Fail") {
      run_preset_result.value.set(verdict);
      run_preset_result.color.set(verdict == "Pass" ? "green" : "red");
    } else {
      run_preset_result.value.set("not complete");
      run_preset_result.color.set("clear");
    }
    run = SqliteWrapper::cellText(stored, "name");
  }

  clearAll();
  gaussian_fit_vector.clear();
  // Single beams carry an empty run name: without a stored run there are
  // no beams to show.
  if (run.empty()) return;
  // The highest order_number comes first, so the beam with the lowest is appended last and is row
  // 0.
  const SqliteWrapper::Rows beams =
      database.query("SELECT * FROM gql_main WHERE run_preset_name = ? ORDER BY order_number DESC;", {run});
  for (const SqliteWrapper::Row& beam : beams) {
    // The count is stored as an integer; a real one is taken as well.
    const double count = SqliteWrapper::cellReal(beam, "sample_count", SqliteWrapper::cellInt(beam, "sample_count"));
    const double fit[] = {SqliteWrapper::cellReal(beam, "centroid"), SqliteWrapper::cellReal(beam, "sigma"),
                          SqliteWrapper::cellReal(beam, "amplitude"), SqliteWrapper::cellReal(beam, "theoretical_sigma")};
    // Four numbers per beam in the order of fit, written at once rather than posted: after 3 beams
    // the vector holds 12, and the last four belong to row 0.
    for (double value : fit) gaussian_fit_vector.append(value);
    postMessage(overview_count(count), SqliteWrapper::cellText(beam, "collect_time"),
                SqliteWrapper::cellReal(beam, "nominal_energy"), SqliteWrapper::cellReal(beam, "mean_energy"), fit[0],
                fit[1], fit[2], fit[3], SqliteWrapper::cellText(beam, "result"));
  }
}

void RunPresetOverview::loadRunPresetOptions() {
  const SqliteWrapper::Rows programs = database.query("SELECT run_preset_name FROM run_preset_rule ORDER BY run_preset_name;");
  if (programs.empty()) return;
  std::size_t k = 0;
  // Slot k takes the k-th name in sorted order; programs beyond the last slot are not offered.
  for (; k < option_slots_.size() && k < programs.size(); ++k) {
    option_slots_[k]->label.set(SqliteWrapper::cellText(programs[k], "run_preset_name"));
    option_slots_[k]->hidden.set(false);
  }
  // The remaining slots are emptied and hidden, or a reload with fewer programs would leave old
  // names on offer.
  for (; k < option_slots_.size(); ++k) {
    option_slots_[k]->label.set("");
    option_slots_[k]->hidden.set(true);
  }
  // The options in the order of the select's children; the last match stays.
  const std::string chosen = selected_run_preset_mode.value.get();
  bool matched = false;
  for (const IOBase* option : run_preset_mode.options()) {
    // The stored text is a label while the select's value is an option name, so labels are
    // compared and the name is set.
    if (option->label.get() != chosen) continue;
    run_preset_mode.value.set(option->getName());
    matched = true;
  }
  // When no label matches, the first option is chosen; if that changes the value, onProgramChosen
  // records its label as the selected program.
  if (!matched && !run_preset_mode.options().empty())
    run_preset_mode.value.set(run_preset_mode.options().front()->getName());
}

// ------------------------------------------------------------------ window

RunPresetOverview::DerivedWindow::DerivedWindow(const VTree& tree, RunPresetOverview& table)
    : ReferenceWorkWindow<RunPresetOverview>(tree, table) {}

RunPresetOverview::DerivedWindow::~DerivedWindow() = default;

HTML& RunPresetOverview::DerivedWindow::renderWindowHTML(HTML& element) const {
  return gql_windows::table_window_body(element, node());
}
