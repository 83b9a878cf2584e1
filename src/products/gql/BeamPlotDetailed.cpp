/*
 * Lists the stored normal beams of the chosen detector as a table of parallel columns, where the
 * elements at one index belong to one beam. When the node is initialized or the detector changes,
 * loadBeams queries the database and posts the emptying and then one append per row to the node's
 * queue, so the columns are refilled there in order. A change of the selected row index takes a
 * separate path and rewrites the flags of the selected column.
 */
#include "products/gql/BeamPlotDetailed.h"

#include <utility>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/gql/gql_schema.h"
#include "products/gql/gql_windows.h"

namespace {

VTree beam_list_defaults(const VTree& tree) {
  // The caller's tree is merged last, on top of these settings. The columns are matched by
  // position in kBeamListColumnWidths, so a column added or moved here needs its width changed
  // there too.
  return VTree()
      .set("hidden", "true")
      .set("columns/value",
           "selected,date_time,beam_name,nominal_energy,measured_energy,d80,energy_spread,peak_percentage,"
           "total_charge,result")
      .merge(tree);
}

constexpr const char* kBeamDatabasePath = "/root/config/gql_database.db";
constexpr const char* kBeamListColumnWidths = "[35, 200, 180, 135, 135, 135, 135, 135, 115, 60]";

VTree text_column(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("readonly", "true");
}

VTree number_column(Vertex* owner, const char* name, const char* label, const char* units) {
  return member::tree(owner, name, label).set("units", units).set("format", ".2f").set("readonly", "true");
}

}  // namespace

BeamPlotDetailed::BeamPlotDetailed(const VTree& tree)
    : VectorIOTable(beam_list_defaults(tree)),
      database(kBeamDatabasePath),
      selected(member::tree(this, "selected").set("readonly", "true")),
      date_time(text_column(this, "date_time", "Date Time")),
      beam_name(text_column(this, "beam_name", "Beam Name")),
      nominal_energy(number_column(this, "nominal_energy", "Nominal Energy", "MeV")),
      measured_energy(number_column(this, "measured_energy", "Mean Energy", "MeV")),
      d80(number_column(this, "d80", "D80", "cm")),
      energy_spread(number_column(this, "energy_spread", "Energy Spread", "MeV")),
      peak_percentage(number_column(this, "peak_percentage", "Peak Percentage", "%")),
      total_charge(number_column(this, "total_charge", "Total Charge", "pC")),
      result(text_column(this, "result", "Result")),
      selected_row_index(member::tree(this, "selected_row_index").set("value", "-1")),
      selected_detector_mode(member::tree(this, "selected_detector_mode", "Selected Detector").set("store", "config")) {
  get(EVENT_NODE_INITIALIZED).connect([this] {
    // The tables have to exist before loadBeams queries gql_main.
    createTables();
    loadBeams();
  });
  selected_detector_mode.value.get(EVENT_VALUE_CHANGED).connect([this] { loadBeams(); });
  selected_row_index.value.get(EVENT_VALUE_CHANGED).connect([this] { markSelectedRow(); });
}

BeamPlotDetailed::~BeamPlotDetailed() = default;

HTML& BeamPlotDetailed::renderContentHTML(HTML& element) const {
  HTML& table = VectorIOTable::renderContentHTML(element);
  // Elements are stored oldest first and shown in reverse; markSelectedRow relies on this when it
  // turns a shown row into an element.
  table.setAttribute("reverse", true);
  table.setAttribute("header-column-height", "50");
  // The page gets the path of the index node, not its present value.
  table.setAttribute("selected-row-index", selected_row_index.getPath());
  table.setAttribute("double-click-url", kResultsWorkspace);
  table.setAttribute("flash-new-row-enabled", true);
  table.setAttribute("column-count", columns.value.get().size());
  table.setAttribute("column-widths", kBeamListColumnWidths);
  return table;
}

HTML& BeamPlotDetailed::renderDetailsHTML(HTML& element) const { return gql_windows::detailed_section(element, *this); }

void BeamPlotDetailed::createTables() { gql_schema::create_beam_tables(database); }

void BeamPlotDetailed::loadBeams() {
  // The emptying and the rows of one reload reach the queue together.
  std::lock_guard<std::mutex> lock(reload_mutex_);
  // This only queues the emptying; the rows are queued after it and so land in empty columns.
  clearAll();
  selected_row_index.value.set(-1);
  // Ascending collect_time puts the newest beam last, so it is the oldest ones that append drops
  // at the limit.
  const SqliteWrapper::Rows rows = database.query(
      "SELECT * FROM gql_main WHERE detector = ? AND beam_type = 'Normal' ORDER BY collect_time;",
      {selected_detector_mode.value.get()});
  for (const SqliteWrapper::Row& row : rows)
    postMessage(SqliteWrapper::cellText(row, "collect_time"), SqliteWrapper::cellText(row, "name"),
                SqliteWrapper::cellReal(row, "nominal_energy"), SqliteWrapper::cellReal(row, "mean_energy"),
                SqliteWrapper::cellReal(row, "d80"), SqliteWrapper::cellReal(row, "energy_spread"),
                SqliteWrapper::cellReal(row, "peak_percentage"), SqliteWrapper::cellReal(row, "total_charge"),
                SqliteWrapper::cellText(row, "result"));
  // Set back once more because a row may have been picked while the query ran, and that index
  // belonged to the old list.
  selected_row_index.value.set(-1);
}

void BeamPlotDetailed::clearAll() {
  Node::post([this] { empty(); });
}

void BeamPlotDetailed::empty() {
  // The count drops to zero before the columns shrink, so it does not promise rows that are
  // already gone.
  rows.value.set(0);
  selected.clear();
  date_time.clear();
  beam_name.clear();
  for (AnalogVectorIO* column : {&nominal_energy, &measured_energy, &d80, &energy_spread, &peak_percentage,
                                 &total_charge})
    column->clear();
  result.clear();
}

void BeamPlotDetailed::postMessage(const std::string& time, const std::string& name, double nominal, double mean,
                                   double range, double spread, double peak, double charge,
                                   const std::string& verdict) {
  // The texts are captured by value because the task may run after the caller's row is gone. The
  // six numbers must keep the order of the numbers array in append, which pairs them by index
  // alone.
  Node::post([this, time, name, values = std::vector<double>{nominal, mean, range, spread, peak, charge}, verdict] {
    append(time, name, values, verdict);
  });
}

void BeamPlotDetailed::append(const std::string& time, const std::string& name, const std::vector<double>& values,
                              const std::string& verdict) {
  // Every column gets one element per call, the selected flag included; a column left out here
  // would shift against the others.
  selected.append(false);
  date_time.append(time);
  beam_name.append(name);
  AnalogVectorIO* numbers[] = {&nominal_energy, &measured_energy, &d80, &energy_spread, &peak_percentage,
                               &total_charge};
  for (std::size_t i = 0; i < std::size(numbers); ++i) numbers[i]->append(values[i]);
  result.append(verdict);
  const std::size_t count = date_time.value.get().size();
  rows.value.set(count);
  // Reaching kLimit drops the oldest row, so at most kLimit - 1 rows stay: with a limit of 5, the
  // fifth append removes element 0 and leaves 4.
  if (count < kLimit) return;
  selected.removeFirst();
  date_time.removeFirst();
  beam_name.removeFirst();
  for (AnalogVectorIO* column : numbers) column->removeFirst();
  result.removeFirst();
  rows.value.set(date_time.value.get().size());
}

void BeamPlotDetailed::markSelectedRow() {
  const int index = selected_row_index.value.get();
  const std::size_t count = selected.value.get().size();
  // An index past the end leaves the flags untouched, while a negative one goes on and clears them
  // all. The sign is tested before the cast, because -1 as a size_t would be a huge number.
  if (index >= 0 && static_cast<std::size_t>(index) >= count) return;
  // The table is shown newest first: shown row i is element n - 1 - i.
  std::vector<bool> flags(count, false);
  // With 5 rows, shown row 0 marks element 4 and shown row 4 marks element 0.
  if (index >= 0) flags[count - 1 - static_cast<std::size_t>(index)] = true;
  selected.value.set(flags);
}
