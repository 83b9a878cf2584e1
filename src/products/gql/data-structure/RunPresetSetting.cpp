/*
 * Builds the run preset manager: a table of stored programs, a table of the chosen program's beam
 * energies, a form that adds programs, and the buttons that edit, save and delete them. A click in
 * the first table changes selected_row_index, selectRow turns the row into a name, and the change
 * of name makes the second table load its energies and id. Editing works on the two tables in
 * memory, and Update writes the result to the database. Table rows and the vectors behind them run
 * in opposite directions, so a lookup by row has to convert the index first.
 */
#include "products/gql/data-structure/RunPresetSetting.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/member.h"
#include "formats/HTML.h"

namespace {

constexpr const char* kProgramsDatabase = "/root/config/gql_database.db";

// Controls made through this helper carry the "develop" permission; edit_button, for example, is
// built without it.
VTree developer(Vertex* owner, const char* name, const char* label, const char* detail = nullptr) {
  return member::tree(owner, name, label, detail).set("permissions", "develop");
}

// 1 ... 10; a value that is no number counts as the least.
double beam_count(double value) {
  // The negated comparison also catches NaN, which fails every ordering test. 0.4 gives 1, 25
  // gives 10, and 3.7 passes unchanged, to be cut later by the cast to unsigned.
  if (!(value >= 1.0)) return 1.0;
  return value > RunPresetSetting::kMaxBeams ? static_cast<double>(RunPresetSetting::kMaxBeams) : value;
}

}  // namespace

RunPresetSetting::RunPresetSetting(const VTree& tree)
    : Component(tree),
      database(kProgramsDatabase),
      run_preset_name_add(developer(this, "run_preset_name_add", "Name of Run Preset").set("value", "")),
      number_of_beam_runs_add(developer(this, "number_of_beam_runs_add", "Number of Beam Runs").set("value", "1")),
      text_message(member::tree(this, "text_message", "").set("value", "").set("readonly", "true")),
      new_button(developer(this, "new_button", "Create New Run Preset", "Create new Run Preset.")
                     .set("icon", "add")
                     .set("color", "green")
                     .set("confirm/value", "true")),
      delete_button(developer(this, "delete_button", "Delete", "Delete selected Run Preset Program.")
                        .set("icon", "trash")
                        .set("confirm/value", "true")
                        .set("color", "red")),
      update_button(developer(this, "update_button", "Update", "Save edited Run Preset.")
                        .set("icon", "saved")
                        .set("color", "green")
                        .set("readonly", "true")
                        .set("confirm/value", "true")),
      edit_button(member::tree(this, "edit_button", "Edit", "Edit selected beam data.")
                      .set("hold/value", "true")
                      .set("color", "gold")
                      .set("icon", "edit")),
      selected_run_preset_name(member::tree(this, "selected_run_preset_name").set("value", "").set("hidden", "true")),
      numbers_of_sample(developer(this, "numbers_of_sample", "Numbers Of Sample", "Number of samples to collect.")
                            .set("value", "10")
                            .set("store", "config")
                            .set("readonly", "true")),
      run_preset_config1(member::tree(this, "run_preset_config1", "Run Preset")),
      run_preset_config2(member::tree(this, "run_preset_config2", "Details")) {
  run_preset_name_add.value.get(EVENT_VALUE_CHANGED).connect([this] { text_message.value.set(""); });
  // The handler writes the field that triggered it. This settles because beam_count returns an
  // already limited value unchanged: 25 becomes 10, and 10 stays 10.
  number_of_beam_runs_add.value.get(EVENT_VALUE_CHANGED).connect([this] {
    number_of_beam_runs_add.value.set(beam_count(number_of_beam_runs_add.value.get()));
    text_message.value.set("");
  });
  // The list is reloaded and the change event sent after a refused add too; text_message tells the
  // outcomes apart.
  new_button.get(EVENT_IO_PRESSED).connect([this] {
    addRunPreset(run_preset_name_add.value.get(),
                 static_cast<unsigned>(beam_count(number_of_beam_runs_add.value.get())));
    run_preset_config1.loadRunPresets();
    emit(EVENT_VALUE_CHANGED);
  });
  delete_button.get(EVENT_IO_PRESSED).connect([this] { deleteRunPreset(); });
  edit_button.get(EVENT_IO_PRESSED).connect([this] { setEditing(true); });
  update_button.get(EVENT_IO_PRESSED).connect([this] {
    // A negative id becomes 0, which matches no program because the ids of run_preset_rule start
    // at 1.
    const int id = run_preset_config2.id_number.value.get();
    // Too many beams leaves the tables open, so the count can still be corrected. The other
    // outcomes, NothingToWrite included, end the editing and report a change.
    if (updateRunPreset(id < 0 ? 0u : static_cast<unsigned>(id)) == UpdateOutcome::TooManyBeams) return;
    setEditing(false);
    emit(EVENT_VALUE_CHANGED);
  });
  // Followed once started: the empty name set at the start loads nothing
  // (the program table is made when the run preset workspace starts).
  get(EVENT_NODE_INITIALIZED).connect([this] {
    selected_run_preset_name.value.get(EVENT_VALUE_CHANGED).connect(
        [this] { run_preset_config2.loadRunPreset(selected_run_preset_name.value.get()); });
    run_preset_config1.selected_row_index.value.get(EVENT_VALUE_CHANGED).connect([this] { selectRow(); });
  });
}

RunPresetSetting::~RunPresetSetting() = default;

void RunPresetSetting::addRunPreset(const std::string& name, unsigned count) {
  // The field itself is tested because the caller has already raised count to at least 1, so a bad
  // entry could not show there.
  if (name.empty() || !(number_of_beam_runs_add.value.get() >= 1.0)) {
    text_message.value.set("Fail: Empty Run Preset Name or wrong number.");
    return;
  }
  // Asking first gives a duplicate its own message. The UNIQUE constraint on run_preset_name would
  // refuse it as well, but the user would just read "SQL error".
  if (!database.query("SELECT * FROM run_preset_rule WHERE run_preset_name = ?;", {name}).empty()) {
    text_message.value.set("Fail: Existing Run Preset Name or serial number.");
    return;
  }
  // Name and count are all that is stored; data0 to data9 keep their default of 0.0 until an
  // update writes energies.
  const bool inserted =
      database.exec("INSERT INTO run_preset_rule (run_preset_name, beam_number) VALUES (?, ?);", {name, count});
  text_message.value.set(inserted ? "Success!" : "SQL error");
}

// Writes the edited row of the first table, together with the energies of the second, to the
// program with this id. Nothing is written unless the row and its count pass the checks, and the
// result tells the caller which case it was.
RunPresetSetting::UpdateOutcome RunPresetSetting::updateRunPreset(unsigned id) {
  const int row = run_preset_config1.selected_row_index.value.get();
  const std::vector<std::string> names = run_preset_config1.run_preset_name.value.get();
  const std::vector<double> counts = run_preset_config1.number_of_beams.value.get();
  if (row < 0 || static_cast<std::size_t>(row) >= names.size()) return UpdateOutcome::NothingToWrite;
  // The names are held in descending order while rows count from the other end: with three
  // programs, row 0 is index 2 and row 2 is index 0. The check above also keeps size() - 1 from
  // wrapping on an empty list.
  const std::size_t k = names.size() - 1 - static_cast<std::size_t>(row);
  // A count column cut shorter by an edit has no count for the row.
  if (k >= counts.size()) return UpdateOutcome::NothingToWrite;
  const double count = std::trunc(counts[k]);
  // A count of 0.5 was cut to 0 and stops here, as does NaN. The upper limit is tested before the
  // cast below, since converting a double beyond the range of unsigned is undefined.
  if (!(count >= 1.0)) return UpdateOutcome::NothingToWrite;
  if (count > kMaxBeams) return UpdateOutcome::TooManyBeams;
  const unsigned beams = static_cast<unsigned>(count);

  const std::vector<double> energies = run_preset_config2.nominal_energy.value.get();
  std::string sql = "UPDATE run_preset_rule SET run_preset_name = ?, beam_number = ?";
  SqliteWrapper::Values values{names[k], beams};
  // All data columns are written, so energies left from a longer program are cleared. With 3 beams
  // and energies 70, 100 and 150, the first three columns take them and the rest get 0.0; an
  // energy missing from the table also becomes 0.0.
  for (unsigned j = 0; j < kMaxBeams; ++j) {
    sql += ", data" + std::to_string(j) + " = ?";
    values.emplace_back(j < beams && j < energies.size() ? energies[j] : 0.0);
  }
  sql += " WHERE id = ?;";
  // The id has to be bound last, because its placeholder follows those of the name, the count and
  // the data columns.
  values.emplace_back(id);
  database.exec(sql, values);
  return UpdateOutcome::Written;
}

void RunPresetSetting::deleteRunPreset() {
  const int id = run_preset_config2.id_number.value.get();
  // The id is 0 when the details table found no program for the selected name, so there is nothing
  // to delete.
  if (id != 0) database.exec("DELETE FROM run_preset_rule WHERE id = ?;", {id});
  run_preset_config1.loadRunPresets();
  if (!run_preset_config1.run_preset_name.value.get().empty()) {
    run_preset_config1.selected_row_index.value.set(-1);
    // The name is still the deleted program's: the details empty themselves.
    run_preset_config2.loadRunPreset(selected_run_preset_name.value.get());
  }
  emit(EVENT_VALUE_CHANGED);
  emit(EVENT_RUN_PRESET_DELETED);
}

// Passes on the name and not the index; the change of selected_run_preset_name then loads the
// details. Row -1, which means no selection, leaves the previous name in place.
void RunPresetSetting::selectRow() {
  const int row = run_preset_config1.selected_row_index.value.get();
  const std::vector<std::string> names = run_preset_config1.run_preset_name.value.get();
  if (row < 0 || static_cast<std::size_t>(row) >= names.size()) return;
  selected_run_preset_name.value.set(names[names.size() - 1 - static_cast<std::size_t>(row)]);
}

void RunPresetSetting::setEditing(bool editing) {
  // Edit holds while the tables are open; locking them again releases the
  // hold, so the next click on Edit is a press and not the release of the
  // last one.
  if (!editing) edit_button.value.set(false);
  // Edit and Update are locked in turn, and the sample count and the cells of both tables open and
  // close together with Update.
  edit_button.readonly.set(editing);
  update_button.readonly.set(!editing);
  numbers_of_sample.readonly.set(!editing);
  run_preset_config1.cell_editable.value.set(editing);
  run_preset_config2.cell_editable.value.set(editing);
}

HTML& RunPresetSetting::renderContentHTML(HTML& element) const {
  HTML& manager = element.addSection("", "Run Preset Manager");
  manager.setAttribute("open", true);

  HTML& details = manager.addChild("details");
  details.setAttribute("open", true);
  HTML& summary = details.addChild("summary");
  summary.setAttribute("class", "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("cog");
  summary.addLabel("bp5-label grow-1", "Configuration");
  for (const ButtonIO* button : {&edit_button, &update_button, &delete_button})
    button->renderInputHTML(summary).addClass("x-compact").setAttribute("iconic", "true");
  numbers_of_sample.renderPreviewHTML(details).addClass("bp5-inline compact margin-05");
  HTML& row = details.addRow("gaps-row align-normal justify-between");
  // Returns the fieldset inside a half-width column, so the two tables rendered through it sit
  // side by side.
  const auto half = [&row](const char* legend) -> HTML& {
    HTML& column = row.addColumn("gaps-column margin-05");
    column.setAttribute("style", "width: 50%;");
    return column.addFieldset("", legend);
  };
  run_preset_config1.renderContentHTML(half("Run Presets"));
  run_preset_config2.renderContentHTML(half("Beam Runs"));

  HTML& add = manager.addSection("", "Add New Run Preset", "plus");
  add.setAttribute("open", true);
  add.addPreviews(HTML::NodeClasses{{&run_preset_name_add, "bp5-inline compact"},
                                    {&number_of_beam_runs_add, "bp5-inline compact"}});
  text_message.renderPreviewHTML(add).addClass("bp5-fill").setAttribute("style", "width: 100%; align-self: center;");
  new_button.renderInputHTML(add.addRow("gaps justify-center")).addClass("bp5-intent-success compact");
  return element;
}
