/*
 * Runs the workspace that shows the current beam beside the reference and lets the operator choose
 * stored beams. A row choice in the beam table reaches selectBeam(), which hands the beam's time
 * to the results workspace and, while compare mode is on, copies that beam's channels into the
 * product's compare line. toggleCompare() flips the mode, an atomic flag, and fills or empties the
 * same line. Both windows render from the product's nodes, so the workspace has to be created as a
 * child of a GQL.
 */
#include "products/gql/GQLBeamPlot.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "products/gql/gql_windows.h"

namespace {

// Called from the initialiser list, so a wrong or missing parent ends construction with an
// exception before the windows receive their product reference.
GQL& beam_plot_product(const VTree& tree) {
  auto* product = dynamic_cast<GQL*>(tree.parent());
  if (!product) throw std::invalid_argument("the beam plot workspace is made as a child of a beam-range product");
  return *product;
}

VTree beam_plot_window(Vertex* owner, const char* name, const char* label, const char* icon) {
  return member::tree(owner, name, label).set("icon", icon);
}

// The channels in four columns: reading a row from left to right gives four
// consecutive channel numbers.
void beam_plot_channel_grid(HTML& element, const GQLDataSet& data_set) {
  HTML& scroll = element.addColumn("scroll");
  scroll.setAttribute("style", "max-height: 16rem;");
  HTML& row = scroll.addRow("");
  constexpr std::size_t kColumns = 4;
  // Filled column by column: column 0 takes indices 0, 4, 8 and so on, column 1 takes 1, 5, 9. The
  // labels are one-based, so the first row reads 1, 2, 3, 4.
  for (std::size_t c = 0; c < kColumns; ++c) {
    HTML& column = row.addColumn("width-half-fill");
    column.setAttribute("style", "align-items: flex-end; gap: 2px;");
    for (std::size_t i = c; i < GQLDataSet::kChannels; i += kColumns)
      data_set.channels[i].renderFormGroupHTML(column, std::to_string(i + 1)).addClass("bp5-inline x-compact");
  }
}

}  // namespace

// ------------------------------------------------------------------ workspace

GQLBeamPlot::GQLBeamPlot(const VTree& tree)
    : Component(VTree().set("label", "Beam Plot").set("detail", "Beam Plot Workspace").merge(tree)),
      product_(beam_plot_product(tree)),
      beam_plot_detailed(member::tree(this, "beam_plot_detailed", "Beam Plot")),
      selected_dataset(member::tree(this, "selected_dataset", "Selected Dataset").set("hidden", "true")),
      histogram_window(beam_plot_window(this, "histogram_window", "Histogram", "timeline-bar-chart"), product_),
      overview_window(beam_plot_window(this, "overview_window", "Overview", "panel-stats"), product_) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

GQLBeamPlot::~GQLBeamPlot() = default;

// The fit node belongs to the product, so the two new labels show wherever that fit is rendered,
// not just in this workspace.
void GQLBeamPlot::onInitialised() {
  product_.gaussian_fit.mean.label.set("Centroid");
  product_.gaussian_fit.standard_deviation.label.set("Sigma");
  beam_plot_detailed.selected_row_index.value.get(EVENT_VALUE_CHANGED).connect([this] { selectBeam(); });
}

// Table row 0 stands for the last stored beam, so the index is mirrored: with 5 beams, row 0 gives
// k = 4 and row 4 gives k = 0. An index of -1 means no choice and ends here.
void GQLBeamPlot::selectBeam() {
  const int index = beam_plot_detailed.selected_row_index.value.get();
  const std::vector<std::string> times = beam_plot_detailed.date_time.value.get();
  if (index < 0 || static_cast<std::size_t>(index) >= times.size()) return;
  const std::size_t k = times.size() - 1 - static_cast<std::size_t>(index);
  // This only queues the load. The compare line below is read at once and does not wait for it.
  product_.results.handleDataClick(times[k]);
  if (!compare.load()) return;
  // The names are a column of their own and may be shorter than the times, hence the separate
  // bound on k before the lookup.
  const std::vector<std::string> names = beam_plot_detailed.beam_name.value.get();
  if (k < names.size()) loadCompareLine(names[k]);
}

// The text 'SUM' sorts after texts that begin with a digit, so descending order brings a sum row
// to the front and the line shows the summed charge rather than a single sample.
void GQLBeamPlot::loadCompareLine(const std::string& name) {
  const SqliteWrapper::Rows rows = product_.database.query(
      "SELECT * FROM gql_main_data WHERE name = ? ORDER BY timestamp DESC LIMIT 1;", {name});
  // Leaves before clear(), so a name without rows keeps the line that was there.
  if (rows.empty()) return;
  const SqliteWrapper::Row& row = rows.back();
  VectorIO<double>& line = product_.compare_line_data;
  line.clear();
  // The channels are appended one at a time, in channel order. Without the clear() above they
  // would pile up behind the previous beam's values.
  for (unsigned i = 0; i < GQLDataSet::kChannels; ++i) line.append(SqliteWrapper::cellReal(row, gql_schema::data_column(i)));
}

void GQLBeamPlot::toggleCompare() {
  // Dropping the row choice raises the change event, and selectBeam() returns at once for -1. A
  // later click on the same row therefore counts as a change again.
  beam_plot_detailed.selected_row_index.value.set(-1);
  // One switch per press, also when two presses meet.
  bool was = compare.load();
  // A failed exchange writes the flag's present value into was, so the next try negates the fresh
  // state. After the loop, was holds the state just before this press.
  while (!compare.compare_exchange_weak(was, !was)) {
  }
  ButtonIO& button = product_.compare_btn;
  if (was) {
    button.color.set("none");
    product_.compare_line_data.clear();
  } else {
    // The mode has just gone on and no row is chosen, so the line starts with the reference beam.
    // The next row choice replaces it through selectBeam().
    button.color.set("green");
    loadCompareLine(product_.master_data_set.beam_name.value.get());
  }
}

// ------------------------------------------------------------------ histogram window

GQLBeamPlot::HistogramWindow::HistogramWindow(const VTree& tree, GQL& product)
    : ReferenceWorkWindow<GQL>(tree, product) {}

GQLBeamPlot::HistogramWindow::~HistogramWindow() = default;

// Draws the live data set with the live calibration. The figure gets the compare line, the
// suppressed channels and the line colour as node paths, not as values.
HTML& GQLBeamPlot::HistogramWindow::renderWindowHTML(HTML& element) const {
  const GQL& gql = node();
  const gql_windows::HistogramFrame frame = gql_windows::histogram_frame(element);
  HTML& figure = gql_windows::charge_bars(frame.holder, gql, gql.current_data_set, gql.detector_data.calibration_array);
  figure.setAttribute("visualizations-normalization-mode", false);
  figure.setAttribute("compare-line-data-path", gql.compare_line_data.getPath());
  figure.setAttribute("suppress-channels", gql.adc.suppressed_channels.getPath());
  figure.setAttribute("compare-line-color-path", gql.color_picker_compare.getPath());
  gql.beam_plot.beam_plot_detailed.renderDetailsHTML(frame.lower);
  return frame.outer;
}

// ------------------------------------------------------------------ overview window

GQLBeamPlot::OverviewWindow::OverviewWindow(const VTree& tree, GQL& product)
    : ReferenceWorkWindow<GQL>(tree, product) {}

GQLBeamPlot::OverviewWindow::~OverviewWindow() = default;

// Sets the current data set against the master data set. The header and the footer hang on element
// itself, outside the scrolling column, so they stay in view while the middle part scrolls.
HTML& GQLBeamPlot::OverviewWindow::renderWindowHTML(HTML& element) const {
  const GQL& gql = node();
  const GQLDataSet& actual = gql.current_data_set;
  const GQLDataSet& reference = gql.master_data_set;

  gql_windows::detector_header(element, gql.detector_data.detector_selection, gql.detector_data.accessory);

  HTML& scroll = element.addColumn("gaps");
  scroll.addClass("scroll margin-05");
  scroll.setAttribute("style", "overflow-y: auto;");
  HTML& main = scroll.addColumn("gaps-column");

  HTML& acquisition = main.addColumn("grow-1");
  acquisition.setAttribute("style", "width: 100%; margin-bottom: 1rem;");
  gql.expected_energy_input.renderPreviewHTML(acquisition)
      .addClass("bp5-inline compact")
      .setAttribute("style", "font-size: 1.5rem; font-weight: bold; top-margin: 2rem;");
  acquisition.addBr();
  HTML& buttons = acquisition.addRow("gaps align-center");
  gql.adc.data_acquisition.collect_button.renderInputHTML(buttons.addColumn("gaps width-half-fill"))
      .addClass("bp5-intent-success bp5-fill");
  gql.adc.data_acquisition.cancel_button.renderInputHTML(buttons.addColumn("gaps width-half-fill"))
      .addClass("bp5-intent-danger bp5-fill");

  // The beam plot only shows the comparison; edits belong to the results.
  gql_windows::comparison_table(
      main, actual, {reference.mean_energy, reference.d80, reference.energy_spread, reference.peak_percentage},
      gql.user_tolerances.show_info_user_tolerances, true);

  gql.user_tolerances.info_user_tolerances.renderInputHTML(main);
  main.addBr();
  gql_windows::verdict_row(main, actual.result_state);

  main.addBr();
  gql.gaussian_fit.renderDetailsHTML(main).setAttribute("open", true);

  HTML& configuration = main.addSection("", "Configuration", "cog");
  configuration.setAttribute("open", true);
  gql.gaussian_fit.regression_option.peak_threshold.renderFormGroupHTML(configuration, "Discriminator")
      .addClass("bp5-inline compact");
  // The grid goes into the element that renderArraySummary() returns, so the channels sit inside
  // the array's summary.
  beam_plot_channel_grid(gql.adc.renderArraySummary(configuration), actual);
  gql.adc.offset_correction.renderDetailsHTML(configuration);

  main.addBr();
  HTML& actions = main.addRow("");
  gql.compare_btn.renderInputHTML(actions.addColumn("gaps width-half-fill")).addClass("bp5-inline bp5-fill");
  gql.promote_btn.renderInputHTML(actions.addColumn("gaps width-half-fill")).addClass("bp5-inline bp5-fill");

  HTML& footer = element.addColumn("margin-05").addColumn("");
  footer.setAttribute("style", "gap: 2px;");
  HTML& mode = footer.addRow("align-center justify-end grow-1");
  mode.setAttribute("style", "gap: 2px;");
  mode.addLabel("", "Operation Mode: ")
      .setAttribute("style", "height: 1rem; align-content: center; font-size: 0.8rem; font-weight: bold; margin-right: 3px;");
  gql.operation_mode.renderInputHTML(mode).addClass("bp5-small");
  return element;
}
