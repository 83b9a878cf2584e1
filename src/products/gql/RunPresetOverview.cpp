#include "products/gql/RunPresetOverview.h"

#include <string>

#include "core/member.h"
#include "products/gql/gql_schema.h"

namespace {

constexpr const char* kRunPresetDatabase = "/root/config/gql_database.db";

}  // namespace

RunPresetOverview::RunPresetOverview(const VTree& tree)
    : VectorIOTable(VTree().set("hidden", "true").merge(tree)),
      database(kRunPresetDatabase),
      selected_row_index(member::tree(this, "selected_row_index", "Row Index").set("value", "-1")),
      run_preset_mode(member::tree(this, "run_preset_mode", "Run Preset")
                          .set("dropdown/value", "true")
                          .set("enable_when_selected/value", "true")),
      selected_run_preset_mode(
          member::tree(this, "selected_run_preset_mode", "Selected Beam Run Name").set("store", "config")),
      selected_detector_mode(member::tree(this, "selected_detector_mode", "Selected Detector").set("store", "config")) {
  // The slots exist before the select's start passes, which take them as
  // its options. Their label is set, empty, so that an empty slot reads as
  // "" rather than as its name.
  for (std::size_t k = 0; k < kOptionSlots; ++k) {
    const std::string name = "ktsw_detector_" + std::to_string(k);
    option_slots_.push_back(std::make_shared<ButtonIO>(
        VTree(&run_preset_mode).set("name", name).set("label", "").set("hidden", "true")));
  }
  get(EVENT_NODE_INITIALIZED).connect([this] {
    gql_schema::create_run_preset_tables(database);
    loadRunPresetOptions();
  });
}

RunPresetOverview::~RunPresetOverview() = default;

void RunPresetOverview::loadRunPresetOptions() {
  const SqliteWrapper::Rows programs = database.query("SELECT run_preset_name FROM run_preset_rule ORDER BY run_preset_name;");
  if (programs.empty()) return;
  std::size_t k = 0;
  for (; k < option_slots_.size() && k < programs.size(); ++k) {
    option_slots_[k]->label.set(SqliteWrapper::cellText(programs[k], "run_preset_name"));
    option_slots_[k]->hidden.set(false);
  }
  for (; k < option_slots_.size(); ++k) {
    option_slots_[k]->label.set("");
    option_slots_[k]->hidden.set(true);
  }
  // The options in the order of the select's children; the last match stays.
  const std::string chosen = selected_run_preset_mode.value.get();
  bool matched = false;
  for (const IOBase* option : run_preset_mode.options()) {
    if (option->label.get() != chosen) continue;
    run_preset_mode.value.set(option->getName());
    matched = true;
  }
  if (!matched && !run_preset_mode.options().empty())
    run_preset_mode.value.set(run_preset_mode.options().front()->getName());
}
