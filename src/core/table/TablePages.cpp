// The views of a table: the grid element and the figure that the browser
// application fills over the live-data protocol. Element and attribute names
// are the browser application's.

#include "core/table/Table.h"
#include "formats/FigureSettings.h"
#include "formats/HTML.h"

namespace {

// Writes the description of column `column` under names with the prefix, each
// only where its list has an entry.
void table_column_attributes(HTML& element, const TableConfig& config, std::size_t column, const std::string& prefix) {
  // Lists may differ in length, so every lookup has its own bound: with four names and two units,
  // column 3 gets a label but no unit.
  const auto text = [&](const char* name, const StringVectorIO& io) {
    io.value.read([&](const std::vector<std::string>& list) {
      if (column < list.size()) element.setAttribute(prefix + name, list[column]);
    });
  };
  const auto flag = [&](const char* name, const VectorIO<bool>& io) {
    io.value.read([&](const std::vector<bool>& list) {
      // Indexing a std::vector<bool> yields a proxy object; the cast hands setAttribute a plain
      // bool.
      if (column < list.size()) element.setAttribute(prefix + name, static_cast<bool>(list[column]));
    });
  };
  text("label", config.column_names);
  text("color", config.column_colors);
  text("unit", config.column_units);
  text("format", config.column_format);
  flag("hidden", config.column_hiddens);
  flag("editable", config.column_editables);
  config.column_types.value.read([&](const std::vector<int>& list) {
    if (column < list.size()) element.setAttribute(prefix + "type", list[column]);
  });
}

}  // namespace

HTML& Table::renderHTML(HTML& element) const { return renderTableHTML(element); }

// Adds nothing for a plain table; TableWindowAcquisition has its own version that shows the run's
// settings.
HTML& Table::renderContentHTML(HTML& element) const { return element; }

// Returns the table element, not the data source inside it, so callers go on adding to the table.
HTML& Table::renderTableHTML(HTML& element) const {
  HTML& table = element.addChild("x-table");
  renderDataSourceHTML(table);
  return table;
}

HTML& Table::renderDataSourceHTML(HTML& element) const {
  HTML& source = element.addChild("x-data-source");
  renderFieldAttributes(source);
  // Written only when true: in HTML the mere presence of this attribute hides an element, even
  // with the value false.
  if (hidden.get()) source.setAttribute("hidden", "true");
  return source;
}

HTML& renderPageButtonHTML(const Node& node, HTML& element) {
  HTML& link = node.renderLinkHTML(element);
  link.addClass("bp5-button bp5-minimal bp5-intent-primary bp5-icon-share");
  // Clears the text the link was given, which leaves the icon class to mark the button.
  link.setText("");
  return link;
}

HTML& Table::renderFigureHTML(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("class", "grow-1 full-width");
  // Columns against columns: no time at the bottom.
  FigureSettings{.time_bottom = false, .bottom_mode = "fit", .right_mode = "fit"}.apply(figure);
  figure.setAttribute("window-path-table", getPath());
  renderColumnsHTML(figure);
  return figure;
}

// Adds one source per entry of the y list, which sets the count: y {1, 2} with x {0} gives index 1
// with x-index 0, then index 2 without an x-index. Surplus x entries are ignored.
HTML& Table::renderColumnsHTML(HTML& element) const {
  const std::vector<int> ys = config.column_channel_y.value.get();
  const std::vector<int> xs = config.column_channel_x.value.get();
  for (std::size_t i = 0; i < ys.size(); ++i) {
    HTML& source = element.addChild("x-data-source");
    source.setAttribute("index", ys[i]);
    // A negative index is still sent to the browser but names no column here; cast to std::size_t,
    // -1 would become a huge number.
    if (ys[i] >= 0) table_column_attributes(source, config, static_cast<std::size_t>(ys[i]), "");
    if (i < xs.size()) {
      source.setAttribute("x-index", xs[i]);
      if (xs[i] >= 0) table_column_attributes(source, config, static_cast<std::size_t>(xs[i]), "x-");
    }
  }
  return element;
}

HTML& Table::renderPanelHTML(HTML& element) const {
  HTML& panel = element.addChild("div");
  renderFieldAttributes(panel);
  HTML& column = panel.addColumn("gaps height-100");
  // Figure and table share one column, the figure first; the row below it holds the table.
  renderFigureHTML(column);
  HTML& row = column.addRow("gaps align-center justify-between");
  row.addClass("height-50");
  renderTableHTML(row);
  return panel;
}

HTML& Table::renderInfoHTML(HTML& element) const {
  return element.addPreviews(HTML::NodeClasses{{&store_enabled, "bp5-inline compact"},
                                               {&store_file_path, "bp5-inline compact"},
                                               {&circular_count, "bp5-inline compact"}});
}
