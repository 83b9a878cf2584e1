/*
 * Gives two workspaces their default window layouts, both as a row with the configuration window
 * in the second slot.
 */
#include "products/BoardWorkspaceLayouts.h"

#include <memory>

#include "web/WindowNode.h"
#include "web/Workspace.h"

namespace board_layouts {

void set_defaults(Workspace& home, Workspace& acquisition, const Node& plot_window, const Node& chart_window,
                  const Node& table_window, const Node& configuration_window) {
  using workspace::NodeFirst;
  using workspace::NodeSecond;
  home.setDefaultLayout(std::make_shared<workspace::WindowNode>("row", 75.0, std::make_shared<NodeFirst>(plot_window),
                                                                std::make_shared<NodeSecond>(configuration_window)));
  // A slot holds either a window or a further split. This column of chart over table is itself a
  // NodeFirst, because it fills the first slot of the row below.
  auto tables = std::make_shared<NodeFirst>("column", 50.0, std::make_shared<NodeFirst>(chart_window),
                                            std::make_shared<NodeSecond>(table_window));
  acquisition.setDefaultLayout(
      std::make_shared<workspace::WindowNode>("row", 75.0, tables, std::make_shared<NodeSecond>(configuration_window)));
}

}  // namespace board_layouts
