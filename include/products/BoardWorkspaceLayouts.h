#pragma once
// The default layouts of the ADC boards' two workspaces: the home workspace
// with the input plot beside the configuration, and the acquisition
// workspace with the table's line chart over the table, beside the
// configuration.

class Node;
class Workspace;

namespace board_layouts {

void set_defaults(Workspace& home, Workspace& acquisition, const Node& plot_window, const Node& chart_window,
                  const Node& table_window, const Node& configuration_window);

}  // namespace board_layouts
