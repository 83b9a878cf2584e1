/*
 * Shows the beam energies of one run preset and keeps the id of the program they came from. The
 * owner calls loadRunPreset with a name, and later uses the id left behind to update or delete
 * that program.
 */
#include "products/gql/data-structure/RunPresetSetting2.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

constexpr const char* kProgramDetailsDatabase = "/root/config/gql_database.db";

VTree program_details_defaults(const VTree& tree) {
  return VTree().set("columns/value", "nominal_energy").set("hidden", "true").merge(tree);
}

}  // namespace

RunPresetSetting2::RunPresetSetting2(const VTree& tree)
    : VectorIOTable(program_details_defaults(tree)),
      database(kProgramDetailsDatabase),
      nominal_energy(member::tree(this, "nominal_energy", "Nominal Energy").set("units", "MeV")),
      id_number(member::tree(this, "id_number", "ID Number").set("readonly", "true")) {}

RunPresetSetting2::~RunPresetSetting2() = default;

// A name that is not found leaves no rows and id 0, which the owner's delete takes as nothing
// loaded. Names are unique in run_preset_rule, so the loop runs at most once.
void RunPresetSetting2::loadRunPreset(const std::string& name) {
  rows.value.set(0);
  nominal_energy.clear();
  id_number.value.set(0);
  const SqliteWrapper::Rows programs =
      database.query("SELECT * FROM run_preset_rule WHERE run_preset_name = ?;", {name});
  for (const SqliteWrapper::Row& program : programs) {
    id_number.value.set(SqliteWrapper::cellInt(program, "id"));
    // The count decides how many data columns are read: 3 takes data0, data1 and data2 in that
    // order, and 0 leaves the energy column empty.
    const int beams = SqliteWrapper::cellInt(program, "beam_number");
    // Columns beyond data9 are none of the table's: they read as 0.
    for (int i = 0; i < beams; ++i)
      nominal_energy.append(SqliteWrapper::cellReal(program, "data" + std::to_string(i)));
    rows.value.set(nominal_energy.value.get().size());
  }
}

HTML& RunPresetSetting2::renderContentHTML(HTML& element) const {
  HTML& frame = element.addChild("div");
  frame.setAttribute("style", "height: 8.3rem;");
  HTML& table = VectorIOTable::renderContentHTML(frame);
  table.setAttribute("header-column-height", "30");
  table.setAttribute("column-widths", "[140]");
  return element;
}
