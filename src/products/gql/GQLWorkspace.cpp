/*
 * Creates four workspaces and, once the node is initialised, sets the order and default window
 * layout of the product's pages. The constructor only connects the handler; arrangeWorkspaces then
 * does the work a single time, using windows that belong to other members of the product. A null
 * product leaves everything unarranged.
 */
#include "products/gql/GQLWorkspace.h"

#include <memory>
#include <string>

#include "core/member.h"
#include "products/gql/GQL.h"
#include "web/WindowNode.h"

namespace {

// The split every product workspace has: its main window on the left 70 %,
// the second one on the right.
std::shared_ptr<workspace::WindowNode> main_and_side(std::shared_ptr<workspace::NodeFirst> main,
                                                     std::shared_ptr<workspace::NodeSecond> side) {
  return std::make_shared<workspace::WindowNode>("row", 70.0, std::move(main), std::move(side));
}

std::shared_ptr<workspace::WindowNode> windows(const Node& first, const Node& second) {
  return main_and_side(std::make_shared<workspace::NodeFirst>(first), std::make_shared<workspace::NodeSecond>(second));
}

}  // namespace

// Arranging waits for the initialised event because it reaches into other members of the product,
// which may not be built yet while this constructor runs.
GQLWorkspace::GQLWorkspace(const VTree& tree)
    : Component(tree),
      product_(dynamic_cast<GQL*>(getParent())),
      settings_workspace(Workspace::tree(this, "settings_workspace", "Settings", "settings")),
      database_workspace(Workspace::tree(this, "database_workspace", "Database", "database")),
      run_preset_workspace(Workspace::tree(this, "run_preset_workspace", "Run Preset", "walk")),
      results_workspace(Workspace::tree(this, "results_workspace", "Results", "paste-variable")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { arrangeWorkspaces(); });
}

GQLWorkspace::~GQLWorkspace() = default;

void GQLWorkspace::arrangeWorkspaces() {
  // The flag makes a repeated event harmless: a second pass would write the labels, orders and
  // layouts again. It is set only after the product test, so a call without a product does not use
  // up the one pass.
  if (!product_ || arranged_) return;
  arranged_ = true;
  GQL& gql = *product_;

  // A field set to the value it holds stays as it is: a configuration's
  // equal order or label is not written again.
  gql.home_workspace.label.set("Beam Plot");
  // Positions run from 1 to 6 across two owners: the first and last pages belong to the product,
  // the four between them to this object.
  gql.home_workspace.order.value.set(1);
  results_workspace.order.value.set(2);
  run_preset_workspace.order.value.set(3);
  database_workspace.order.value.set(4);
  settings_workspace.order.value.set(5);
  gql.admin_workspace.order.value.set(6);

  gql.home_workspace.setDefaultLayout(windows(gql.beam_plot.histogram_window, gql.beam_plot.overview_window));
  results_workspace.setDefaultLayout(windows(gql.results.histogram_window, gql.results.overview_window));
  run_preset_workspace.setDefaultLayout(windows(gql.run_preset.histogram_window, gql.run_preset.overview_window));
  // Two different objects share this name: the one being laid out is this object's workspace,
  // while the windows come from the product's member.
  database_workspace.setDefaultLayout(
      windows(gql.database_workspace.histogram_window, gql.database_workspace.overview_window));
  // The setting windows exist only under a product, which this one is.
  GQLSetting& setting = gql.setting;
  if (setting.detector_window && setting.user_tolerance_window && setting.gql_setting_window) {
    // The main side is itself split in half, so with the 70 % share the detector and tolerance
    // windows get 35 % each and the GQL settings the remaining 30 %.
    auto tables = std::make_shared<workspace::NodeFirst>("row", 50.0,
                                                         std::make_shared<workspace::NodeFirst>(*setting.detector_window),
                                                         std::make_shared<workspace::NodeSecond>(*setting.user_tolerance_window));
    settings_workspace.setDefaultLayout(
        main_and_side(tables, std::make_shared<workspace::NodeSecond>(*setting.gql_setting_window)));
  }
}
