/*
 * Holds the stored run presets as two parallel columns, name and beam count, and shows them as a
 * table. The list fills itself when the node is initialized and again when its owner calls
 * loadRunPresets after a change in the database. Names are kept in descending order, and the
 * owner's row lookup counts from the end to match the reversed table.
 */
#include "products/gql/data-structure/RunPresetSetting1.h"

#include "core/member.h"
#include "formats/HTML.h"
#include "sql/SqliteWrapper.h"

namespace {

constexpr const char* kProgramListDatabase = "/root/config/gql_database.db";

// The given tree is merged after the defaults, so its entries win over the column list and the
// hidden flag.
VTree program_list_defaults(const VTree& tree) {
  return VTree().set("columns/value", "run_preset_name,number_of_beams").set("hidden", "true").merge(tree);
}

}  // namespace

RunPresetSetting1::RunPresetSetting1(const VTree& tree)
    : VectorIOTable(program_list_defaults(tree)),
      run_preset_name(member::tree(this, "run_preset_name", "Name")),
      number_of_beams(member::tree(this, "number_of_beams", "Number")),
      selected_row_index(member::tree(this, "selected_row_index", "Row Index").set("value", "-1")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { loadRunPresets(); });
}

RunPresetSetting1::~RunPresetSetting1() = default;

// Replaces the whole content but leaves selected_row_index alone; a caller that removes a program
// has to reset the selection itself.
void RunPresetSetting1::loadRunPresets() {
  // The row count drops to 0 before the columns are emptied and grows after each pair is appended,
  // so it does not run ahead of them. Programs A, B and C arrive as C, B, A, which puts A at index
  // 2 and row 0.
  rows.value.set(0);
  run_preset_name.clear();
  number_of_beams.clear();
  // A connection of this refill's own: a refill on one thread and an edit's
  // refill on another never share a handle.
  SqliteWrapper database(kProgramListDatabase);
  const SqliteWrapper::Rows programs =
      database.query("SELECT run_preset_name, beam_number FROM run_preset_rule ORDER BY run_preset_name DESC;");
  for (const SqliteWrapper::Row& program : programs) {
    run_preset_name.append(SqliteWrapper::cellText(program, "run_preset_name"));
    number_of_beams.append(SqliteWrapper::cellInt(program, "beam_number"));
    rows.value.set(run_preset_name.value.get().size());
  }
}

HTML& RunPresetSetting1::renderContentHTML(HTML& element) const {
  HTML& frame = element.addChild("div");
  frame.setAttribute("style", "height: 8.3rem;");
  HTML& table = VectorIOTable::renderContentHTML(frame);
  table.setAttribute("reverse", true);
  table.setAttribute("header-column-height", "30");
  table.setAttribute("selected-row-index", selected_row_index.getPath());
  table.setAttribute("column-count", columns.value.get().size());
  table.setAttribute("column-widths", "[100, 60]");
  return element;
}
