/*
 * Shows the stored runs for the selected mode and detector, and deletes runs by name.
 * Initialisation or a change of either selection calls loadHistory, which posts a clear and then
 * one append per database row. Selecting a row copies its preset name into
 * selected_run_preset_name, which the delete button reads when pressed; a successful deletion
 * reloads the list. The three columns are kept equally long, and a row's place on the page is the
 * reverse of its index in them.
 */
#include "products/gql/RunPresetDetailed.h"

#include "core/member.h"
#include "formats/HTML.h"
#include "std/logging.h"

namespace {

constexpr const char* kHistoryDatabase = "/root/config/gql_database.db";
// The failed deletion's log line keeps the source and line it has always
// been reported under.
constexpr const char* kHistoryLogSource = "include/products/gql/run_preset_detailed";
constexpr int kDeletionFailedLine = 201;

VTree history_defaults(const VTree& tree) {
  // These names must match the tree names of the three column members, and their number the three
  // widths given in renderDetailsHTML.
  return VTree().set("hidden", "true").set("columns/value", "date_time,run_preset_name,result").merge(tree);
}

}  // namespace

RunPresetDetailed::RunPresetDetailed(const VTree& tree)
    : VectorIOTable(history_defaults(tree)),
      database(kHistoryDatabase),
      date_time(member::tree(this, "date_time", "Time")),
      run_preset_name(member::tree(this, "run_preset_name", "Name")),
      result(member::tree(this, "result", "Result")),
      delete_button(member::tree(this, "delete_button", "", "Delete this Run Preset Data.")
                        .set("icon", "trash")
                        .set("confirm/value", "true")
                        .set("color", "red")),
      selected_run_preset_name(member::tree(this, "selected_run_preset_name", "Selected Run Preset")),
      window(member::tree(this, "window", "History").set("icon", "history"), *this),
      selected_run_preset_mode(
          member::tree(this, "selected_run_preset_mode", "Selected Run Preset Mode").set("store", "config")),
      selected_row_index(member::tree(this, "selected_row_index").set("value", "-1")),
      selected_detector_mode(member::tree(this, "selected_detector_mode", "Selected Detector").set("store", "config")) {
  // The name is read when the button is pressed, not when the handler is connected, so it follows
  // the selection.
  delete_button.get(EVENT_IO_PRESSED).connect([this] { deleteRunPresetData(selected_run_preset_name.value.get()); });
  selected_run_preset_mode.value.get(EVENT_VALUE_CHANGED).connect([this] { loadHistory(); });
  selected_detector_mode.value.get(EVENT_VALUE_CHANGED).connect([this] { loadHistory(); });
  selected_row_index.value.get(EVENT_VALUE_CHANGED).connect([this] { onRowSelected(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { loadHistory(); });
}

RunPresetDetailed::~RunPresetDetailed() = default;

// ------------------------------------------------------------------ rows

void RunPresetDetailed::postMessage(const std::string& date, const std::string& name, const std::string& verdict) {
  Node::post([this, date, name, verdict] { append(date, name, verdict); });
}

void RunPresetDetailed::clearAll() {
  Node::post([this] { empty(); });
}

void RunPresetDetailed::append(const std::string& date, const std::string& name, const std::string& verdict) {
  // One value goes into each column before the count is raised. Past kRowLimit the front entry of
  // each is dropped, which is the oldest run, as loadHistory delivers them by ascending
  // update_time.
  date_time.pushBack(date);
  run_preset_name.pushBack(name);
  result.pushBack(verdict);
  rows.value.set(date_time.value.get().size());
  if (rows.value.get() <= kRowLimit) return;
  date_time.removeFirst();
  run_preset_name.removeFirst();
  result.removeFirst();
  rows.value.set(date_time.value.get().size());
}

void RunPresetDetailed::empty() {
  // As in append, the count and the columns have to agree: zero rows are announced first, then the
  // values go.
  rows.value.set(0);
  date_time.clear();
  run_preset_name.clear();
  result.clear();
}

void RunPresetDetailed::loadHistory() {
  // The selection is reset first, as the same index could mean another run after the reload.
  selected_row_index.value.set(-1);
  // The clear is posted, like the rows below, and must be posted before them; the other way round
  // it would wipe the rows just loaded.
  clearAll();
  const SqliteWrapper::Rows runs =
      database.query("SELECT * FROM run_preset WHERE mode_name = ? AND detector = ? ORDER BY update_time;",
                     {selected_run_preset_mode.value.get(), selected_detector_mode.value.get()});
  for (const SqliteWrapper::Row& run : runs)
    postMessage(SqliteWrapper::cellText(run, "update_time"), SqliteWrapper::cellText(run, "name"),
                SqliteWrapper::cellText(run, "result"));
}

void RunPresetDetailed::onRowSelected() {
  // A selection of -1 turns into the largest unsigned value and fails the range test, so no
  // selection and an empty list both leave the name as it is.
  const auto row = static_cast<unsigned>(selected_row_index.value.get());
  const std::vector<std::string> names = run_preset_name.value.get();
  // The table is drawn reversed, so the index is mirrored: with five names, row 0 gives names[4],
  // the newest, and row 4 gives names[0]. The test before it keeps the subtraction from wrapping.
  if (row < names.size()) selected_run_preset_name.value.set(names[names.size() - 1 - row]);
}

// ------------------------------------------------------------------ deletion

void RunPresetDetailed::deleteRunPresetData(const std::string& name) {
  // An empty name means no run has been chosen, so nothing is posted.
  if (name.empty()) return;
  // The name is captured by copy, so a later change of selection cannot redirect a deletion
  // already posted.
  Node::post([this, name] { removeRun(name); });
}

void RunPresetDetailed::removeRun(const std::string& name) {
  // A connection of its own, closed on leaving the function, carries both deletes as one
  // transaction. Rows are matched by name alone, so runs of that name go whatever their mode or
  // detector.
  SqliteWrapper own(kHistoryDatabase);
  const bool removed = own.transaction({SqliteWrapper::statement("DELETE FROM run_preset WHERE name = ?;", {name}),
                                        SqliteWrapper::statement("DELETE FROM gql_main WHERE run_preset_name = ?;", {name})});
  if (!removed) {
    logging::log(0, kHistoryLogSource, kDeletionFailedLine, "Error: ",
                 "Transaction failed for deleting Run Preset Data at date: ", name);
    return;
  }
  // Reached only after a successful transaction; on failure the list keeps showing the rows it
  // had.
  loadHistory();
}

// ------------------------------------------------------------------ page

HTML& RunPresetDetailed::renderDetailsHTML(HTML& element) const {
  HTML& details = element.addChild("details");
  details.setAttribute("open", true);
  HTML& summary = details.addChild("summary");
  summary.setAttribute("class", "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("history");
  summary.addLabel("pointer-none", "History");
  summary.addDiv("grow-1");
  delete_button.renderInlineHTML(summary).addClass("x-compact");
  HTML& holder = details.addChild("div");
  holder.setAttribute("style", "height: 7.3rem;");
  HTML& table = renderContentHTML(holder);
  // onRowSelected mirrors the index to suit this setting, so the two have to change together.
  table.setAttribute("reverse", true);
  table.setAttribute("header-column-height", "30");
  table.setAttribute("selected-row-index", selected_row_index.getPath());
  table.setAttribute("column-count", columns.value.get().size());
  table.setAttribute("column-widths", "[180, 180, 60]");
  return details;
}
