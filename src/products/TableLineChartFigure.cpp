#include "products/TableLineChartFigure.h"

#include "core/Node.h"
#include "formats/HTML.h"

namespace table_line_chart {

HTML& render_figure(HTML& element, const Node& window) {
  HTML& figure = element.addChild("x-table-figure");
  figure.setAttribute("class", "column grow-1");
  figure.setAttribute("style", "width: inherit; height: 100%;");
  figure.setAttribute("line-settings-area", false);
  figure.setAttribute("bottom-axis-domain-mode", "fixed_soft");
  figure.setAttribute("bottom-axis-rounded", true);
  figure.setAttribute("bottom-axis-domain-min", 0);
  figure.setAttribute("bottom-axis-domain-max", 10);
  figure.setAttribute("right-axis-format", "0.4f");
  figure.setAttribute("right-axis-domain-mode", "fixed_soft");
  figure.setAttribute("right-axis-padding", 80);
  figure.setAttribute("right-axis-domain-min", -1.0);
  figure.setAttribute("right-axis-domain-max", 1.0);
  figure.setAttribute("window-path", "/io" + window.getPath());
  return element;
}

}  // namespace table_line_chart
