/*
 * Builds a workspace component out of eight child windows, each holding its own arrays of numbered
 * buttons or signals, or a beam image. The workspace constructor creates the windows from named
 * subtrees, and each window constructor in turn creates its controls as child nodes of that
 * window. Drawing is left to each window's renderWindowHTML, which appends to the element it is
 * given and returns it. Every window also logs its path through the shared logWindow once its node
 * is initialised.
 */
#include "test/QuiltraWorkspace.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<QuiltraWorkspace> QuiltraWorkspace_registration("quiltra_workspace");

// "<name>1" .. under the window, labelled "<label>1" .., hidden: the windows
// show them in their own bodies, not in the window's node page.
VTree numbered_tree(Vertex* window, const char* name, const char* label, std::size_t number) {
  // The number goes on both the name and the label: "button_", "Button " and 3 give a node named
  // "button_3" labelled "Button 3". Parts of a program that look a control up by path depend on
  // these names.
  const std::string suffix = std::to_string(number);
  return VTree(window).set("name", name + suffix).set("label", label + suffix).set("hidden", "true");
}

template <typename T, std::size_t... I>
std::array<T, sizeof...(I)> numbered(Vertex* window, const char* name, const char* label, std::index_sequence<I...>) {
  // A braced list builds its elements in order, so "_1" is the first child.
  return {{T(numbered_tree(window, name, label, I + 1))...}};
}

// This is the form the windows call: it takes only the count and supplies the index sequence, so
// numbered<ButtonIO, 4> yields "button_1" to "button_4". The window is passed as "this" from a
// member initialiser, which works because the base class, and with it the parent node, is built
// before the members.
template <typename T, std::size_t N>
std::array<T, N> numbered(Vertex* window, const char* name, const char* label) {
  return numbered<T>(window, name, label, std::make_index_sequence<N>());
}

constexpr const char* kSignalRow = "gaps align-center justify-between";

HTML& add_heading(HTML& element, const Node& window) { return element.addChild("h1").setText(window.getPath()); }

// Works for any array size, since Signals is deduced: SignalWindow passes eight and SensorWindow
// four. Each signal gets a row of its own inside one centred block.
template <typename Signals>
HTML& add_signal_rows(HTML& element, const Signals& signals) {
  HTML& block = element.addDiv("");
  block.setAttribute("style", "margin: auto;");
  for (const StringIO& signal : signals) signal.renderInlineHTML(block.addRow(kSignalRow));
  return element;
}

}  // namespace

// --- windows ------------------------------------------------------------------------

QuiltraWorkspace::QuiltraWindow::QuiltraWindow(const VTree& tree) : WorkWindow(tree) {
  get(EVENT_NODE_INITIALIZED).connect([this] { logWindow(*this); });
}

QuiltraWorkspace::LogoWindow::LogoWindow(const VTree& tree)
    : QuiltraWindow(tree), buttons(numbered<ButtonIO, 4>(this, "button_", "Button ")) {}

HTML& QuiltraWorkspace::LogoWindow::renderWindowHTML(HTML& element) const { return add_heading(element, *this); }

QuiltraWorkspace::DisplayPanel::DisplayPanel(const VTree& tree)
    : QuiltraWindow(tree), buttons(numbered<ButtonIO, 4>(this, "button_", "Button ")) {}

HTML& QuiltraWorkspace::DisplayPanel::renderWindowHTML(HTML& element) const { return add_heading(element, *this); }

QuiltraWorkspace::AcquisitionWindow::AcquisitionWindow(const VTree& tree)
    : QuiltraWindow(tree), buttons(numbered<ButtonIO, 4>(this, "button_", "Button ")) {}

HTML& QuiltraWorkspace::AcquisitionWindow::renderWindowHTML(HTML& element) const {
  element.addDiv("").setAttribute("style", "margin: auto 1rem;");
  return element;
}

QuiltraWorkspace::SignalWindow::SignalWindow(const VTree& tree)
    : QuiltraWindow(tree), signals(numbered<StringIO, 8>(this, "signal_", "Signal ")) {}

HTML& QuiltraWorkspace::SignalWindow::renderWindowHTML(HTML& element) const {
  return add_signal_rows(element, signals);
}

QuiltraWorkspace::DoseControlWindow::DoseControlWindow(const VTree& tree)
    : QuiltraWindow(tree),
      buttons(numbered<ButtonIO, 3>(this, "button_", "Button ")),
      signals(numbered<StringIO, 4>(this, "signal_", "Signal ")) {}

// Draws a single row with two columns: the buttons stacked on the left, one row each, and the
// signals on the right as inline form groups.
HTML& QuiltraWorkspace::DoseControlWindow::renderWindowHTML(HTML& element) const {
  HTML& block = element.addDiv("");
  block.setAttribute("style", "margin: auto;");
  HTML& row = block.addRow(kSignalRow);
  row.setAttribute("style", "gap:3rem;");
  HTML& controls = row.addColumn("gaps");
  for (const ButtonIO& button : buttons) button.renderPreviewHTML(controls.addRow(kSignalRow));
  HTML::NodeLabels previews;
  // The list holds pointers to the window's own signals, not copies, so it must not outlive the
  // window; here it is used up before the method returns.
  for (const StringIO& signal : signals) previews.emplace_back(&signal, std::nullopt);
  row.addColumn("").addFormGroups(previews, "bp5-inline");
  return element;
}

// The image settings are written into the subtree before beam_image is constructed from it. They
// describe a read-only grid of 20 by 20, that is 400 points, with a z range from 0 to 0.000001.
QuiltraWorkspace::PositionWindow::PositionWindow(const VTree& tree)
    : QuiltraWindow(tree),
      beam_image(member::tree(this, "beam_image", nullptr, "The raw un-averaged image beam position")
                     .set("width/value", "20")
                     .set("height/value", "20")
                     .set("z_domain_min/value", "0")
                     .set("z_domain_max/value", "0.000001")
                     .set("readonly", "true")) {}

HTML& QuiltraWorkspace::PositionWindow::renderWindowHTML(HTML& element) const {
  HTML& row = element.addDiv("").addRow("grow-1");
  // The limits go on the row around the image, which keeps the preview within 300 by 300 pixels
  // however large the window is.
  row.setAttribute("style", "max-height: 300px; max-width: 300px; margin: auto;");
  beam_image.renderPreviewHTML(row);
  return element;
}

QuiltraWorkspace::SensorWindow::SensorWindow(const VTree& tree)
    : QuiltraWindow(tree), signals(numbered<StringIO, 4>(this, "signal_", "Signal ")) {}

HTML& QuiltraWorkspace::SensorWindow::renderWindowHTML(HTML& element) const {
  return add_signal_rows(element, signals);
}

QuiltraWorkspace::FunctionalWindow::FunctionalWindow(const VTree& tree)
    : QuiltraWindow(tree), buttons(numbered<ButtonIO, 8>(this, "button_", "Button ")) {}

HTML& QuiltraWorkspace::FunctionalWindow::renderWindowHTML(HTML& element) const {
  HTML& block = element.addDiv("");
  block.setAttribute("style", "margin: auto;");
  for (const ButtonIO& button : buttons) button.renderPreviewHTML(block.addRow(kSignalRow));
  return element;
}

// --- the workspace ----------------------------------------------------------------------

QuiltraWorkspace::QuiltraWorkspace(const VTree& tree)
    : Component(tree),
      logo_window(member::tree(this, "logo_window")),
      display_panel(member::tree(this, "display_panel")),
      acquisition_window(member::tree(this, "acquisition_window")),
      signal_window(member::tree(this, "signal_window")),
      dose_conrol_window(member::tree(this, "dose_conrol_window")),
      position_window(member::tree(this, "position_window")),
      sensor_window(member::tree(this, "sensor_window")),
      functional_window(member::tree(this, "functional_window")) {}

QuiltraWorkspace::~QuiltraWorkspace() = default;

// Called from the windows' own handlers without a workspace object, so it can use nothing but the
// window it is handed.
void QuiltraWorkspace::logWindow(const WorkWindow& window) { LOG("WINDOW:", window.getPath()); }
