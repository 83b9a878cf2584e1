/*
 * Lists the stored beams that match a search and accepts uploads of a whole database or of
 * collected data as CSV. searchStatement turns the search fields into one parameterised query, and
 * search posts an emptying followed by one append per result to the node's queue, so the list is
 * replaced in order. The compare mode and the dataset switch are atomics beside the list, flipped
 * by button presses. An uploaded database is checked against the schema, and the old one is kept
 * as a backup, before the replacement goes ahead.
 */
#include "products/gql/DatabaseOverview.h"

#include <iomanip>
#include <sstream>
#include <utility>
#include <vector>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "products/gql/gql_windows.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace {

// One width per column of overview_defaults, in the same order.
constexpr const char* kOverviewColumnWidths = "[200, 150, 110]";
constexpr const char* kOverviewDoubleClickUrl = "/root/config/workspaces/results_workspace.json";

VTree overview_defaults(const VTree& tree) {
  return VTree().set("columns/value", "date_time,beam_name,nominal_energy").set("hidden", "true").merge(tree);
}

bool overview_parses_as(const std::string& text, const char* format) {
  // The text has to match the format from its start, and an empty text fails.
  // overview_is_date_and_time relies on that, since a date without a time arrives with an empty
  // second part.
  std::istringstream in(text);
  std::tm parsed{};
  in >> std::get_time(&parsed, format);
  return !in.fail() && !in.bad();
}

void overview_paint(Node& node, const char* colour) {
  // A colour is written only if it differs, so repainting the same state changes nothing on the
  // node; an unset colour is written without being read first.
  if (node.color.isUnset() || node.color.get() != colour) node.color.set(colour);
}

void overview_set_readonly(IOBase& io, bool locked) {
  if (io.readonly.isUnset() || io.readonly.get() != locked) io.readonly.set(locked);
}

// A search date text split at its first blank: the date, then the time.
std::pair<std::string, std::string> overview_date_and_time(const std::string& text) {
  // Without a blank the whole text counts as the date and the time is empty. Otherwise the blank
  // itself belongs to neither part, and later blanks stay in the time.
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return {text, ""};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

bool overview_is_date_and_time(const std::pair<std::string, std::string>& parts) {
  return is_valid_date(parts.first) && is_valid_time(parts.second);
}

}  // namespace

bool is_valid_date(const std::string& text) { return overview_parses_as(text, "%Y-%m-%d"); }
bool is_valid_time(const std::string& text) { return overview_parses_as(text, "%H:%M:%S"); }

bool DatabaseUploadIO::replaceTarget(const std::string& received, const std::string& target_file) {
  std::string reason;
  // The received file is checked before the target or its backup is touched, so a refusal here
  // leaves both as they were.
  if (!gql_schema::is_database_of_schema(received, reason)) {
    LOG("Error: ", target.value.get(), " upload refused: ", reason, "; the database is kept");
    return false;
  }
  // The database replaced stays as the backup: a link to it under the
  // backup's name, made before the rename takes the target's name.
  const std::string backup = target_file + ".bak";
  // On a first upload there is no database to keep, and the step is skipped.
  if (filesystem::exists(target_file)) {
    // A hard link cannot be made under a name that exists, so the previous backup has to go first.
    // One backup is kept at a time.
    if (filesystem::exists(backup)) filesystem::remove(backup);
    // The link gives the same file a second name without copying its content. A failure stops the
    // upload while the target still has its name.
    if (!filesystem::hard_link(target_file, backup)) {
      LOG("Error: ", target.value.get(), " upload refused: the database cannot be kept as ", backup);
      return false;
    }
  }
  return UploadIO::replaceTarget(received, target_file);
}

// search_beam_type is the parent of its three choices and has to be constructed before them. Its
// value is the name of the child beam_type_normal, so the first search is already limited to
// normal beams.
DatabaseOverview::DatabaseOverview(const VTree& tree)
    : VectorIOTable(overview_defaults(tree)),
      database(GQL::kDatabasePath),
      selected_detector_mode(member::tree(this, "selected_detector_mode", "Selected Detector").set("store", "config")),
      date_time(member::tree(this, "date_time", "Date Time").set("readonly", "true")),
      beam_name(member::tree(this, "beam_name", "Beam Name").set("readonly", "true")),
      nominal_energy(
          member::tree(this, "nominal_energy", "Nominal Energy").set("units", "MeV").set("readonly", "true")),
      upload_database(member::tree(this, "upload_database", "Upload Database", "Upload the existing database.")
                          .set("target/value", GQL::kDatabasePath)
                          .set("accept/value", ".db")
                          .set("permissions", "protected")),
      upload_data_csv(member::tree(this, "upload_data_csv", "Upload Data", "Upload collected beam data.")
                          .set("target/value", "/root/reports/collected_data/beam_run_data.csv")
                          .set("accept/value", ".csv")
                          .set("permissions", "protected")),
      search_name(member::tree(this, "search_name", "Name").set("placeholder", "Input Beam Name").set("value", "")),
      search_start_date(member::tree(this, "search_start_date", "Start Date").set("format", "yyyy-MM-dd")),
      search_end_date(member::tree(this, "search_end_date", "End Date").set("format", "yyyy-MM-dd")),
      search_energy(member::tree(this, "search_energy", "Nominal Energy")
                        .set("units", "MeV")
                        .set("placeholder", "Input Nominal Energy")
                        .set("format", ".4f")
                        .set("value", "0")),
      search_beam_type(member::tree(this, "search_beam_type", "Beam Type")
                           .set("dropdown/value", "true")
                           .set("value", "beam_type_normal")),
      beam_type_normal(member::tree(&search_beam_type, "beam_type_normal", "Normal")),
      beam_type_master(member::tree(&search_beam_type, "beam_type_master", "Master")),
      beam_type_run_preset(member::tree(&search_beam_type, "beam_type_run_preset", "Run Preset")),
      search_button(member::tree(this, "search_button", "Search").set("icon", "search")),
      search_clear_button(member::tree(this, "search_clear_button", "Clear Search").set("icon", "eraser")),
      btn_compare(member::tree(this, "btn_compare", "Compare").set("icon", "duplicate").set("color", "none")),
      switch_selection(member::tree(this, "switch_selection", "Dataset").set("color", "blue").set("readonly", "true")),
      window(member::tree(this, "window", "Data Management").set("icon", "helper-management"), *this),
      selected_row_index(member::tree(this, "selected_row_index", "Row Index").set("value", "-1")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { search(); });
  // Another detector or another database file makes the list stale, so both run the search again
  // with the fields as they stand.
  selected_detector_mode.value.get(EVENT_VALUE_CHANGED).connect([this] { search(); });
  upload_database.get(EVENT_IO_PRESSED).connect([this] { search(); });
  upload_data_csv.get(EVENT_NODE_INITIALIZED).connect(
      [] { filesystem::create_dir(device::path(kUploadFolder)); });
  upload_data_csv.get(EVENT_IO_PRESSED).connect([this] {
    // A failed import ends here: the list stays as it is and no event is sent.
    if (!uploadBeamRunCSV()) return;
    // Called before the event, so the new rows are already queued when listeners hear of the
    // import.
    search();
    emit(EVENT_BEAM_IMPORTED);
  });
  search_button.get(EVENT_IO_PRESSED).connect([this] { onSearch(); });
  search_clear_button.get(EVENT_IO_PRESSED).connect([this] {
    // The fields are reset first, because onSearch reads them to build the query.
    clearSearchFields();
    onSearch();
  });
  btn_compare.get(EVENT_IO_PRESSED).connect([this] { toggleCompare(); });
  switch_selection.get(EVENT_IO_PRESSED).connect([this] { toggleDataset(); });
}

DatabaseOverview::~DatabaseOverview() = default;

// ------------------------------------------------------------------ search

std::string DatabaseOverview::searchStatement(SqliteWrapper::Values& values) const {
  std::string sql = "SELECT collect_time, name, nominal_energy FROM gql_main WHERE detector = ?";
  // Assigned rather than appended, so earlier contents of values are dropped. From here on each
  // clause adds its placeholders and its values together and in the same order, since they are
  // matched by position.
  values = {selected_detector_mode.value.get()};

  const std::string name = search_name.value.get();
  // An empty field adds no condition. A name has to match as a whole, with no wildcards.
  if (!name.empty()) {
    sql += " AND name = ?";
    values.emplace_back(name);
  }

  const std::string start = search_start_date.value.get();
  const std::string end = search_end_date.value.get();
  const auto start_parts = overview_date_and_time(start);
  const auto end_parts = overview_date_and_time(end);
  // With both ends given, times are used when both have one; otherwise the search falls back to
  // whole days. A start with a time and an end without one therefore compares dates alone, and
  // both end days count in full, as BETWEEN includes its limits. If either date does not parse, no
  // date condition is added.
  if (!start.empty() && !end.empty()) {
    if (overview_is_date_and_time(start_parts) && overview_is_date_and_time(end_parts)) {
      sql += " AND DATETIME(collect_time) BETWEEN ? AND ?";
      values.insert(values.end(), {start, end});
    } else if (is_valid_date(start_parts.first) && is_valid_date(end_parts.first)) {
      sql += " AND DATE(collect_time) BETWEEN ? AND ?";
      values.insert(values.end(), {start_parts.first, end_parts.first});
    }
  } else if (!start.empty() || !end.empty()) {
    // One end alone is not an open range: it selects that day, or that very second when a time is
    // given. Whether it was typed as start or end makes no difference.
    const std::string& only = start.empty() ? end : start;
    const auto& parts = start.empty() ? end_parts : start_parts;
    if (overview_is_date_and_time(parts)) {
      sql += " AND DATETIME(collect_time) = ?";
      values.emplace_back(only);
    } else if (is_valid_date(parts.first)) {
      sql += " AND DATE(collect_time) = ?";
      values.emplace_back(parts.first);
    }
  }

  const double energy = search_energy.value.get();
  // Zero stands for no energy filter; it is also the value clearSearchFields puts back.
  if (energy != 0) {
    // The "%f" text, as the energy is typed into the list's search; the
    // column's affinity makes it a number again.
    sql += " AND nominal_energy = ?";
    values.emplace_back(GQL::formatFixed(energy, 6));
  }

  // The label, not the node name, is what the beam_type column is compared with: choosing
  // beam_type_normal binds "Normal".
  const std::string type = search_beam_type.getSelectedLabel();
  if (!type.empty()) {
    sql += " AND beam_type = ?";
    values.emplace_back(type);
  }
  // Oldest first: append depends on this order to drop the oldest row at the limit, and the table
  // shows the list reversed.
  return sql + " ORDER BY collect_time;";
}

void DatabaseOverview::search() {
  clearAll();
  SqliteWrapper::Values values;
  // A statement of its own, because the call fills values: as an argument of query beside values,
  // it would have no fixed place in the order of evaluation.
  const std::string sql = searchStatement(values);
  for (const SqliteWrapper::Row& row : database.query(sql, values))
    postMessage(SqliteWrapper::cellText(row, "collect_time"), SqliteWrapper::cellText(row, "name"),
                SqliteWrapper::cellReal(row, "nominal_energy"));
  selected_row_index.value.set(-1);
}

void DatabaseOverview::clearSearchFields() {
  search_name.value.set("");
  search_start_date.value.set("");
  search_end_date.value.set("");
  search_energy.value.set(0);
  // Goes back to normal beams rather than to all types. The detector is not among the fields reset
  // and keeps its value.
  search_beam_type.value.set(beam_type_normal.getName());
}

void DatabaseOverview::onSearch() {
  const bool had_rows = !date_time.value.get().empty();
  search();
  // Queued behind the new rows, so that the choice is made in the new list
  // and never in the one the search replaces.
  Node::post([this, had_rows] { selected_row_index.value.set(had_rows ? 0 : -1); });
}

void DatabaseOverview::clearAll() {
  Node::post([this] { empty(); });
}

void DatabaseOverview::empty() {
  // As the count goes first, it does not stand for rows whose columns are already cleared.
  rows.value.set(0);
  date_time.clear();
  beam_name.clear();
  nominal_energy.clear();
}

void DatabaseOverview::postMessage(const std::string& collect_time, const std::string& name, double energy) {
  // Copies are captured because the task may run after search has moved on to another row.
  Node::post([this, collect_time, name, energy] { append(collect_time, name, energy); });
}

void DatabaseOverview::append(const std::string& collect_time, const std::string& name, double energy) {
  date_time.append(collect_time);
  beam_name.append(name);
  nominal_energy.append(energy);
  std::size_t count = nominal_energy.value.get().size();
  // The trimming comes before the count is published, so rows goes straight to the final size.
  // With a limit of 5, the fifth append makes 5 elements, drops the oldest and leaves 4; from then
  // on the count stays at 4 and is not written again.
  if (count >= kLimit) {
    date_time.removeFirst();
    beam_name.removeFirst();
    nominal_energy.removeFirst();
    count = nominal_energy.value.get().size();
  }
  if (rows.value.isUnset() || rows.value.get() != count) rows.value.set(count);
}

// ------------------------------------------------------------------ compare

void DatabaseOverview::toggleCompare() {
  bool was = compare_mode.load();
  // If another press changed the flag in the meantime, the exchange fails, reloads was and tries
  // again. Afterwards was holds the state this very call replaced, so two overlapping presses flip
  // the mode twice and each acts on its own half.
  while (!compare_mode.compare_exchange_weak(was, !was)) {
  }
  if (!was) {
    // Compare mode has just been turned on, which is what unlocks the dataset switch.
    overview_paint(btn_compare, "green");
    overview_set_readonly(switch_selection, false);
    return;
  }
  // Leaving compare mode puts the dataset switch back to its false state, blue and locked, so the
  // next comparison starts from there.
  dataset_switch.store(false);
  overview_paint(btn_compare, "none");
  overview_paint(switch_selection, "blue");
  overview_set_readonly(switch_selection, true);
}

void DatabaseOverview::toggleDataset() {
  bool was = dataset_switch.load();
  while (!dataset_switch.compare_exchange_weak(was, !was)) {
  }
  // was is the state before the flip: true means the switch has just gone back to false, shown in
  // blue.
  overview_paint(switch_selection, was ? "blue" : "green");
}

// ------------------------------------------------------------------ page

HTML& DatabaseOverview::renderContentHTML(HTML& element) const {
  HTML& controls = element.addColumn("gaps");
  // Its sections are taller than 65 % of a window on a laptop screen: they
  // scroll inside it rather than run under the list below.
  controls.setAttribute("style", "width: 100%; height: 65%; overflow-y: auto;");

  HTML& upload = controls.addSection("", "Upload", "upload");
  upload.setAttribute("open", true);
  HTML& uploads = upload.addColumn("gaps");
  upload_database.renderFormGroupHTML(uploads, "Upload Database").addClass("bp5-inline compact");
  upload_data_csv.renderFormGroupHTML(uploads, "Upload Data").addClass("bp5-inline compact");

  HTML& search = controls.addSection("", "Search", "search");
  search.setAttribute("open", true);
  // The list's type is written out because the fields are of different classes; from their bare
  // pointers no common element type could be deduced.
  for (const IOBase* field : std::initializer_list<const IOBase*>{&search_name, &search_start_date, &search_end_date,
                                                                  &search_energy, &search_beam_type})
    field->renderFormGroupHTML(search, field->getLabel()).addClass("bp5-inline");
  HTML& search_buttons = search.addRow("gaps");
  for (const ButtonIO* button : {&search_button, &search_clear_button})
    button->renderInputHTML(search_buttons.addColumn("gaps width-half-fill")).addClass("bp5-inline bp5-fill");

  HTML& compare = controls.addSection("", "Compare", "comparison");
  compare.setAttribute("open", true);
  HTML& compare_buttons = compare.addRow("gaps");
  for (const ButtonIO* button : {&btn_compare, &switch_selection})
    button->renderInputHTML(compare_buttons.addColumn("gaps width-half-fill")).addClass("bp5-inline bp5-fill");

  HTML& list = element.addColumn("gaps");
  list.setAttribute("style", "width: 100%; height: 35%;");
  HTML& title = list.addRow("gaps justify-center");
  title.setAttribute("style", "width: 100%;");
  title.addChild("label").setText("RESULT DATA").setAttribute("style", "font-size: 1.5rem; font-weight: bold;");
  // Drawn into the list column and not into element, so the table stays within the lower 35 % of
  // the page.
  HTML& table = VectorIOTable::renderContentHTML(list);
  // The stored order is oldest first, so the reversed table has the newest beam as its row 0.
  table.setAttribute("reverse", true);
  table.setAttribute("header-column-height", "50");
  table.setAttribute("selected-row-index", selected_row_index.getPath());
  table.setAttribute("double-click-url", kOverviewDoubleClickUrl);
  // Taken from the columns setting at render time, while the widths beside it are a fixed text for
  // three columns.
  table.setAttribute("column-count", columns.value.get().size());
  table.setAttribute("column-widths", kOverviewColumnWidths);
  return table;
}

DatabaseOverview::DerivedWindow::DerivedWindow(const VTree& tree, DatabaseOverview& table)
    : ReferenceWorkWindow<DatabaseOverview>(tree, table) {}

DatabaseOverview::DerivedWindow::~DerivedWindow() = default;

HTML& DatabaseOverview::DerivedWindow::renderWindowHTML(HTML& element) const {
  // The body comes from the helper that the window of DatabaseDetailed also uses, so a change to
  // that helper shows in both windows.
  return gql_windows::table_window_body(element, node());
}
