/*
 * Builds the HTML pieces of the GQL windows: the histogram frame, the charge plot, table bodies,
 * the detector line, and the comparison with its verdict. The functions append to the element they
 * are given and hand back nodes they made, so that the caller can go on building there. The plot
 * receives the paths of its calibration, fit and tooltip nodes instead of their contents. Tables
 * and inputs are rendered by the objects passed in, and the code here supplies the layout around
 * them.
 */
#include "products/gql/gql_windows.h"

#include <string>

#include "core/VectorIOTable.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"

namespace gql_windows {

// Splits the height 70 to 30. The caller gets the outer column, the holder for the plot inside the
// upper part, and the lower part; the row around the holder stays internal.
HistogramFrame histogram_frame(HTML& element) {
  HTML& outer = element.addColumn("gaps grow-1");
  outer.setAttribute("style", "height: 100%;");
  HTML& upper = outer.addColumn("gaps");
  upper.setAttribute("style", "height: 70%;");
  HTML& row = upper.addRow("gaps align-start");
  row.setAttribute("style", "height: 100%; width: 100%;");
  HTML& holder = row.addColumn("gaps grow-1");
  holder.setAttribute("style", "height: 100%;");
  HTML& lower = outer.addColumn("gaps");
  lower.setAttribute("style", "height: 30%;");
  return HistogramFrame{outer, holder, lower};
}

// The calibration comes as an argument of its own, so the caller decides which one goes with the
// data set being shown.
HTML& charge_bars(HTML& holder, const GQL& gql, const GQLDataSet& shown, const Vertex& calibration) {
  HTML& figure = holder.addChild("figure");
  figure.setAttribute("style", "min-height: 22rem; width: inherit; height: 100%;");
  figure.addClass("grow-1");
  figure.setAttribute("visualization-mode", "gql_bars");
  figure.setAttribute("right-axis-label-visible", true);
  figure.setAttribute("right-axis-domain-mode", "fixed_soft");
  figure.setAttribute("right-axis-domain-max", 0.005);
  figure.setAttribute("right-axis-format", "0.4f");
  figure.setAttribute("right-axis-padding", 60);
  figure.setAttribute("right-axis-label-text", "Charge");
  figure.setAttribute("left-axis-visible", false);
  figure.setAttribute("enable-tooltip", true);
  figure.setAttribute("bottom-axis-label-visible", true);
  figure.setAttribute("bottom-axis-label-text", "Energy (MeV)");
  figure.setAttribute("bottom-axis-unit-mev", true);
  figure.setAttribute("buttons-stream", false);
  figure.setAttribute("buttons-statistics", false);
  figure.setAttribute("visibility-mode", false);
  figure.setAttribute("visualizations-mode", true);
  figure.setAttribute("visualizations-data-line", true);
  figure.setAttribute("visualizations-gaussian-fit", true);
  figure.setAttribute("visualizations-pristine-curve", false);
  figure.setAttribute("visualizations-centroid-mode", true);
  figure.setAttribute("calibration-array-path", calibration.getPath());
  figure.setAttribute("gaussian-fit-vector-path", shown.gaussian_fit_vector.getPath());
  figure.setAttribute("tooltip-data-path", gql.figure_tooltip.getPath());
  figure.setAttribute("gaussian-fit-color-path", gql.color_picker_gaussian_fit.getPath());
  figure.setAttribute("pristine-curve-color-path", gql.color_picker_pristine.getPath());
  figure.setAttribute("centroid-color-path", gql.color_picker_centroid.getPath());
  figure.setAttribute("tick-values", "[1, 16, 32, 48, 64, 80, 96, 112, 128]");
  // Groups count from 1 while channels count from 0: channels[0] becomes group "1", the first
  // entry of the tick list, and channels[15] becomes group "16", the second.
  for (std::size_t i = 0; i < GQLDataSet::kChannels; ++i) {
    const AnalogIO& channel = shown.channels[i];
    // The bar colour is copied when the HTML is made, unlike the fit, pristine and centroid
    // colours, which are given as paths.
    channel.renderDataSourceHTML(figure, false)
        .setAttribute("group", std::to_string(i + 1))
        .setAttribute("scale", "right")
        .setAttribute("color", channel.color.get());
  }
  return figure;
}

// Wraps the table in a foldable block that starts open. The content takes 85% of the height, which
// leaves room for the summary line above it.
HTML& detailed_section(HTML& element, const VectorIOTable& table) {
  HTML& details = element.addChild("details");
  details.setAttribute("style", "height: 100%;");
  details.setAttribute("open", true);
  HTML& summary = details.addChild("summary");
  summary.addClass("row gaps margin-y-child-0 align-center");
  summary.addIcon("list-detail-view").setAttribute("style", "margin-left: 1rem;");
  summary.addLabel("pointer-none", "Detailed");
  HTML& content = details.addDiv("");
  content.setAttribute("style", "height: 85%;");
  table.renderContentHTML(content);
  return details;
}

// Returns the inner column that holds the table and not the outer one, so what a caller adds next
// follows the table.
HTML& table_window_body(HTML& element, const VectorIOTable& table) {
  HTML& outer = element.addColumn("gaps");
  outer.addClass("full-width");
  outer.setAttribute("style", "height: 100%;");
  HTML& column = outer.addColumn("gaps-column");
  table.renderContentHTML(column);
  return column;
}

// The label text comes from the selection; the accessory contributes its icon, placed before the
// selector.
HTML& detector_header(HTML& element, const SelectIO& selection, const DigitalIO& accessory) {
  HTML& detector = element.addDiv("bp5-form-group bp5-inline bp5-large margin-05");
  detector.setAttribute("style", "font-size: 1.5rem; font-weight: bold; top-margin: 2rem;");
  detector.addLabel("bp5-label", selection.getLabel());
  HTML& choice = detector.addDiv("bp5-form-content").addRow("gaps align-center justify-between");
  accessory.renderIconHTML(choice);
  selection.renderInlineHTML(choice);
  return detector;
}

// Lays out one line per quantity with its actual value, reference and delta. The deltas are taken
// from the actual data set and not computed here, so they must already belong to the reference
// that is passed in.
HTML& comparison_table(HTML& main, const GQLDataSet& actual, const References& reference,
                       const IOBase& tolerance_toggle, bool read_only) {
  HTML& table = main.addChild("table");
  // "safe": in a window narrower than the table it starts at the left edge
  // and scrolls, instead of pushing the names and the actual values out of
  // reach to the left.
  table.setAttribute("style", "width: 100%; display: flex; justify-content: safe flex-end;");
  HTML& header = table.addChild("tr");
  // This empty heading stands above the quantity names; without it the three headings would shift
  // one column to the left.
  header.addChild("th");
  header.addChild("th").setText("Actual");
  header.addChild("th").setText("Reference");
  HTML& delta = header.addChild("th").addDiv("row");
  delta.setAttribute("style", "display: flex; justify-content: center; align-items: center;");
  delta.addSpan("").setText("Delta");
  tolerance_toggle.renderInlineHTML(delta);
  // Holds references and no copies, so an entry is valid as long as the two data sets are. Each
  // entry ties an actual value to the reference and delta of the same quantity, although the
  // member names differ, as with energy_spread and spread.
  struct Quantity {
    const char* text;
    const AnalogIO& actual;
    const AnalogIO& reference;
    const AnalogIO& delta;
  };
  const Quantity quantities[] = {
      {"Mean Energy", actual.mean_energy, reference.energy, actual.delta_energy},
      {"D80", actual.d80, reference.d80, actual.delta_d80},
      {"Energy Spread", actual.energy_spread, reference.spread, actual.delta_spread},
      {"Peak Percentage", actual.peak_percentage, reference.peak_percentage, actual.delta_peak_percentage},
  };
  // read_only is captured once, so the three cells of a line are rendered in the same mode.
  auto cell = [read_only](const AnalogIO& io, HTML& td, const char* style) {
    HTML& input = read_only ? io.renderInputHTML(td, true) : io.renderInputHTML(td);
    input.addClass("bp5-x-large").setAttribute("style", style);
  };
  for (const Quantity& q : quantities) {
    HTML& line = table.addChild("tr");
    line.addChild("th").setText(q.text);
    cell(q.actual, line.addChild("td"), "width: 9rem;");
    cell(q.reference, line.addChild("td"), "width: 9rem;");
    cell(q.delta, line.addChild("td"), "width: 9rem; flex-direction: row-reverse;");
  }
  return table;
}

// The verdict is a custom element: renderFieldAttributes puts the attributes of the result state
// on it, and size and class are then added to the element that call returns.
HTML& verdict_row(HTML& main, const IOBase& result_state) {
  HTML& verdict = main.addRow("align-center justify-end grow-1");
  verdict.setAttribute("style", "gap: 2px;");
  verdict.addLabel("", "Result: ")
      .setAttribute("style", "height: 2rem; align-content: center; font-size: 1rem; font-weight: bold; margin-right: 3px;");
  result_state.renderFieldAttributes(verdict.addChild("x-state-tag"))
      .setAttribute("style", "width: 13rem; font-size: 1.6rem; height: 2rem;")
      .addClass("bp5-x-large");
  return verdict;
}

}  // namespace gql_windows
