#pragma once
// The line chart of a table as the board products' "Table Line Chart"
// windows show it: an "x-table-figure" whose table the browser takes from
// the workspace that holds the window, over a fixed ten-second bottom axis
// and a soft +-1 right axis.

class HTML;
class Node;

namespace table_line_chart {

// Appends the figure to the element for the window's page; returns the
// element.
HTML& render_figure(HTML& element, const Node& window);

}  // namespace table_line_chart
