/*
 * Manages the stored beams: it lists them, shows one in detail, and lets the operator edit,
 * export, compare or delete it. A row choice runs through selectRow(), which either draws a
 * compare line or loads the beam into both this workspace's details and the results workspace,
 * then queues an export. Edits and deletions end in an event whose handlers queue a reload of the
 * beam lists. That work shares the product's job queue, and several steps count on jobs running in
 * the order they were posted.
 */
#include "products/gql/GQLDatabase.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_windows.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace {

// The straggling polynomials c0 + c1 E + c2 E^2 of the two detector
// variants, as the beam analysis has them.
constexpr double kDatabaseHighPolynomial[] = {1.30308082181028, -0.00500414637587479, 3.00110902041802e-5};
constexpr double kDatabaseLowPolynomial[] = {1.42, -0.0165, 1.05e-4};

// The product reference is needed by the two windows as well, so a parent of another type is
// refused here, during construction.
GQL& database_product(const VTree& tree) {
  auto* product = dynamic_cast<GQL*>(tree.parent());
  if (!product) throw std::invalid_argument("the database workspace is made as a child of a beam-range product");
  return *product;
}

// Writes only when the flag is unset or differs, so repeating a lock or an unlock sets nothing a
// second time.
void database_set_readonly(IOBase& io, bool locked) {
  if (io.readonly.isUnset() || io.readonly.get() != locked) io.readonly.set(locked);
}

}  // namespace

// ------------------------------------------------------------------ workspace

GQLDatabase::GQLDatabase(const VTree& tree)
    : Component(VTree().set("label", "Database").set("detail", "Database Workspace").merge(tree)),
      product_(database_product(tree)),
      database_overview(member::tree(this, "database_overview", "Data Management")),
      database_detailed(member::tree(this, "database_detailed", "Details")),
      delete_button(member::tree(this, "delete_button", "Delete", "Delete selected beam data.")
                        .set("color", "red")
                        .set("confirm/value", "true")
                        .set("icon", "trash")),
      edit_button(member::tree(this, "edit_button", "Edit", "Edit selected beam data.")
                      .set("hold/value", "true")
                      .set("color", "gold")
                      .set("icon", "edit")),
      export_button(member::tree(this, "export_button", "Export", "Export selected beam data.")
                        .set("icon", "export")
                        .set("value", kExportFolder)),
      update_button(member::tree(this, "update_button", "Upadte", "Save selected beam data after edited.")
                        .set("color", "lime")
                        .set("icon", "saved")
                        .set("readonly", "true")),
      histogram_window(member::tree(this, "histogram_window", "Histogram").set("icon", "timeline-bar-chart"), product_),
      overview_window(member::tree(this, "overview_window", "Overview").set("icon", "panel-stats"), product_) {
  // Deletion is queued as a job, while edit and update run directly in the press handler and take
  // effect on the fields at once.
  delete_button.get(EVENT_IO_PRESSED).connect([this] { post([this] { deleteSelected(); }); });
  edit_button.get(EVENT_IO_PRESSED).connect([this] { onEdit(); });
  update_button.get(EVENT_IO_PRESSED).connect([this] { onUpdate(); });
  // Creates the export folder as soon as the button's node is ready, ahead of the first export
  // into it.
  export_button.get(EVENT_NODE_INITIALIZED).connect([] { filesystem::create_dir(device::path(kExportFolder)); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

GQLDatabase::~GQLDatabase() = default;

void GQLDatabase::onInitialised() {
  get(EVENT_DATABASE_DELETED).connect([this] {
    // The reload is a job of its own, so it runs after the code that emitted the event has moved
    // on.
    post([this] {
      product_.beam_plot.beam_plot_detailed.loadBeams();
      database_overview.search();
    });
  });
  get(EVENT_DATABASE_EDITED).connect([this] {
    post([this] {
      product_.beam_plot.beam_plot_detailed.loadBeams();
      database_overview.search();
      dropRowChoice();
    });
  });
  // For an edit made in the overview list itself. Unlike the handler above, it does not call
  // search() and just drops the row choice and reloads the beam plot's list.
  database_overview.get(EVENT_DATABASE_EDITED).connect([this] {
    post([this] {
      dropRowChoice();
      product_.beam_plot.beam_plot_detailed.loadBeams();
    });
  });
  database_overview.selected_row_index.value.get(EVENT_VALUE_CHANGED).connect([this] { selectRow(); });
  // Runs after the button's own press handling, so the flags read here are
  // those the press left.
  database_overview.btn_compare.value.get(EVENT_VALUE_CHANGED).connect([this] {
    // The compare line is kept only while both flags are on, the same condition under which
    // selectRow() fills it. In every other state an old line would stay on a histogram that no
    // longer compares.
    if (database_overview.compare_mode.load() && database_overview.dataset_switch.load()) return;
    database_detailed.compare_line_db_data.clear();
  });
}

// Sets -1, which selectRow() ignores. An index that is already -1 is left alone, so no needless
// change is raised.
void GQLDatabase::dropRowChoice() {
  IO<int>& index = database_overview.selected_row_index;
  if (index.value.isUnset() || index.value.get() != -1) index.value.set(-1);
}

// ------------------------------------------------------------------ row selection

double GQLDatabase::theoreticalSigma(double mean_energy, int variant) {
  // Written as a negated comparison so that NaN, like zero and negative energies, gives 0.
  if (!(mean_energy > 0)) return 0.0;
  const double(&c)[3] = variant == 1 ? kDatabaseHighPolynomial : kDatabaseLowPolynomial;
  // For a mean energy of 100, variant 1 gives 1.3031 - 0.5004 + 0.3001 = 1.1028, and any other
  // variant gives 1.42 - 1.65 + 1.05 = 0.82.
  return std::fabs(c[0] + c[1] * mean_energy + c[2] * mean_energy * mean_energy);
}

void GQLDatabase::selectRow() {
  const int index = database_overview.selected_row_index.value.get();
  const std::vector<std::string> times = database_overview.date_time.value.get();
  const std::vector<std::string> names = database_overview.beam_name.value.get();
  // The two columns are appended one after the other: a row is whole only
  // where both have it.
  const std::size_t n = std::min(times.size(), names.size());
  if (index < 0 || static_cast<std::size_t>(index) >= n) return;
  // The list shows the last stored beam first, so the index is mirrored within the whole rows:
  // with 4 times but 3 names, n is 3 and row 0 gives k = 2.
  const std::size_t k = n - 1 - static_cast<std::size_t>(index);
  const std::string collect_time = times[k];
  const std::string name = names[k];

  // In compare mode a click only changes the compare line. The beam in the details and the one in
  // the results workspace stay as they are, and nothing is exported.
  if (database_overview.compare_mode.load() && database_overview.dataset_switch.load()) {
    database_detailed.loadCompareLine(name);
    return;
  }
  // Queues the results workspace's load of the same beam, which also fetches its sample rows. The
  // details are loaded by a direct call on the next line.
  product_.results.handleDataClick(collect_time);
  database_detailed.loadBeam(collect_time, name);
  GQLDataSet& results = product_.results.selected_dataset;
  results.theoretical_sigma.value.set(
      theoreticalSigma(results.mean_energy.value.get(), product_.detector_data.variantValue()));
  // The file carries the samples the results workspace loads for this beam.
  // Its load is queued already and queues its rows in turn when it runs; a
  // job queued behind the load queues the export behind those rows.
  post([this] { post([this] { exportSelected(); }); });
}

// ------------------------------------------------------------------ edit and delete

void GQLDatabase::lockEditing(bool locked) {
  GQLDataSet& d = database_detailed.detailed_data;
  for (IOBase* io : std::initializer_list<IOBase*>{&d.beam_name, &d.nominal_energy, &d.beam_type, &update_button})
    database_set_readonly(*io, locked);
  // The edit button takes the opposite state: it is locked while the fields are open and free
  // again once they are locked, so editing can end only through the update button.
  database_set_readonly(edit_button, !locked);
}

void GQLDatabase::onEdit() { lockEditing(false); }

void GQLDatabase::onUpdate() {
  lockEditing(true);
  // The edit button holds its value while pressed; released here, so that
  // the next click on it is a press again.
  if (edit_button.value.get()) edit_button.value.set(false);
  // The event goes out last, so the list reload and the dropping of the row choice are queued
  // after the edited data has been passed on.
  database_detailed.updateEditedData();
  emit(EVENT_DATABASE_EDITED);
}

// Acts on the beam in the details, not on the highlighted row, and does nothing unless both its
// name and its time are present. Both are copied first because clearBeam() empties the fields they
// come from.
void GQLDatabase::deleteSelected() {
  GQLDataSet& shown = database_detailed.detailed_data;
  if (shown.beam_name.isEmpty() || shown.collect_time.isEmpty()) return;
  const std::string name = shown.beam_name.value.get();
  const std::string collect_time = shown.collect_time.value.get();
  // This beam only: names are edited and imported, so other beams may
  // carry the same one.
  product_.database.transaction(
      {SqliteWrapper::statement("DELETE FROM gql_main_data WHERE collect_time = ? AND name = ?;", {collect_time, name}),
       SqliteWrapper::statement("DELETE FROM gql_main WHERE collect_time = ? AND name = ?;", {collect_time, name})});
  // The results workspace is emptied too, since selectRow() loads the same beam there. The event
  // follows last, so the reload it queues comes after the deletion.
  database_detailed.clearBeam();
  product_.results.result_detailed.clearRows();
  product_.results.selected_dataset.clear();
  emit(EVENT_DATABASE_DELETED);
}

// ------------------------------------------------------------------ histogram window

GQLDatabase::HistogramWindow::HistogramWindow(const VTree& tree, GQL& product)
    : ReferenceWorkWindow<GQL>(tree, product) {}

GQLDatabase::HistogramWindow::~HistogramWindow() = default;

// Draws the beam in the details with the calibration stored along with it, not with the detector's
// present one, so an old beam keeps the scale it was collected under.
HTML& GQLDatabase::HistogramWindow::renderWindowHTML(HTML& element) const {
  const GQL& gql = node();
  const GQLDatabase& workspace = gql.database_workspace;
  const DatabaseDetailed& detail = workspace.database_detailed;
  const GQLDataSet& shown = detail.detailed_data;
  const gql_windows::HistogramFrame frame = gql_windows::histogram_frame(element);
  HTML& figure = gql_windows::charge_bars(frame.holder, gql, shown, shown.collected_detector.calibration_array);
  figure.setAttribute("visualizations-normalization-mode", false);
  figure.setAttribute("line-mode", true);
  figure.setAttribute("compare-line-data-path", detail.compare_line_db_data.getPath());
  figure.setAttribute("highlight-bars", detail.highlight_bars.getPath());
  figure.setAttribute("compare-line-color-path", gql.color_picker_compare.getPath());

  // The details element is put together by hand here, which lets its summary line carry the
  // export, edit, update and delete buttons.
  HTML& details = frame.lower.addChild("details");
  details.setAttribute("style", "height: 100%;");
  details.setAttribute("open", true);
  HTML& summary = details.addChild("summary");
  summary.addClass("row gaps margin-y-child-0 align-center");
  summary.addIcon("list-detail-view").setAttribute("style", "margin-left: 1rem;");
  summary.addLabel("pointer-none", "Detailed");
  // An empty growing cell takes up the free width and pushes the buttons to the right edge.
  summary.addDiv("grow-1");
  workspace.export_button.renderDownloadButton(summary).addClass("x-compact").setAttribute("iconic", true);
  for (const ButtonIO* button : {&workspace.edit_button, &workspace.update_button, &workspace.delete_button})
    button->renderInputHTML(summary).addClass("x-compact").setAttribute("iconic", true);
  detail.renderContentHTML(details);
  return frame.outer;
}

// ------------------------------------------------------------------ overview window

GQLDatabase::OverviewWindow::OverviewWindow(const VTree& tree, GQL& product)
    : ReferenceWorkWindow<GQL>(tree, product) {}

GQLDatabase::OverviewWindow::~OverviewWindow() = default;

// Only the beam list lies in the scrolling column. The detector choice above it and the operation
// mode below it are children of element and stay in view.
HTML& GQLDatabase::OverviewWindow::renderWindowHTML(HTML& element) const {
  const GQL& gql = node();

  HTML& detector = element.addDiv("bp5-form-group bp5-inline bp5-large margin-05");
  detector.setAttribute("style", "font-size: 1.5rem; font-weight: bold; top-margin: 2rem;");
  detector.addLabel("bp5-label", gql.detector_data.detector_selection.getLabel());
  HTML& choice = detector.addDiv("bp5-form-content").addRow("gaps align-center justify-between");
  gql.detector_data.accessory.renderIconHTML(choice);
  gql.detector_data.detector_selection.renderInlineHTML(choice);

  HTML& scroll = element.addColumn("gaps");
  scroll.addClass("scroll margin-05");
  scroll.setAttribute("style", "overflow-y: auto;");
  gql.database_workspace.database_overview.renderContentHTML(scroll);

  HTML& mode = element.addRow("align-center justify-end margin-05");
  mode.setAttribute("style", "gap: 2px;");
  mode.addLabel("", "Operation Mode: ")
      .setAttribute("style",
                    "height: 1rem; align-content: center; font-size: 0.8rem; font-weight: bold; margin-right: 3px;");
  gql.operation_mode.renderInputHTML(mode).addClass("bp5-small");
  return element;
}
