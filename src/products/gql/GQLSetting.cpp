/*
 * Builds the settings windows of the product and renders them as HTML. The constructor casts its
 * parent to GQL and, when that succeeds, creates the windows with a reference to it. At render
 * time each configuration window reads the product through node(), so the values shown belong to
 * the product and no copy is kept here. The helpers give these windows the same scrolling body and
 * lay the channel fields out as a grid. GQLWorkspace later places the windows in its layout.
 */
#include "products/gql/GQLSetting.h"

#include <string>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"

namespace {

// The parent, while it is being built: the setting workspace is one of its
// members, and its windows only keep the reference until they render.
GQL* parent_product(const Vertex& setting) { return dynamic_cast<GQL*>(setting.getParent()); }

VTree settings_window(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("icon", "cog");
}

// The body every settings window starts with; returns the column that
// receives the content.
HTML& settings_body(HTML& element) {
  // Two nested columns: the outer one scrolls, the inner one spaces the content and is returned.
  // Callers must add to the returned column for their content to scroll.
  HTML& scroll = element.addColumn("gaps padding-05");
  scroll.addClass("scroll");
  scroll.setAttribute("style", "overflow-y: auto;");
  return scroll.addColumn("gaps");
}

// The four-column grid of the 128 channels: reading a row from left to
// right gives four consecutive channel numbers, labelled from 1.
template <typename ChannelIO>
void channel_grid(HTML& section, ChannelIO io_of_channel) {
  HTML& scroll = section.addColumn("scroll");
  scroll.setAttribute("style", "max-height: 16rem;");
  HTML& row = scroll.addRow("gaps");
  // Columns are filled one after another, so the inner loop steps by four. For c = 1 it visits
  // channels 1, 5, 9 up to 125, labelled 2, 6, 10 up to 126. The rows line up because 128 divides
  // evenly by four, which gives each column 32 fields.
  for (std::size_t c = 0; c < 4; ++c) {
    HTML& column = row.addColumn("width-half-fill");
    column.setAttribute("style", "align-items: flex-end; gap: 2px;");
    for (std::size_t channel = c; channel < GQLDataSet::kChannels; channel += 4)
      io_of_channel(channel).renderFormGroupHTML(column, std::to_string(channel + 1)).addClass("bp5-inline x-compact");
  }
}

}  // namespace

// The parent is looked up in the initialiser list, after the Component base has been built,
// because parent_product asks this very object for it.
GQLSetting::GQLSetting(const VTree& tree)
    : Component(VTree().set("label", "Setting").set("detail", "Setting Workspace").merge(tree)),
      product(parent_product(*this)) {
  // Under a parent of another type the cast gives null and the window pointers stay empty, so
  // their users have to test them first, as GQLWorkspace does.
  if (!product) return;
  window = std::make_unique<ReferenceWorkWindow<GQL>>(member::tree(this, "window"), *product);
  detector_window = std::make_unique<DetectorConfigWindow>(
      settings_window(this, "detector_window", "Detector Configuration"), *product);
  user_tolerance_window = std::make_unique<UserToleranceConfigWindow>(
      settings_window(this, "user_tolerance_window", "User Tolerances Configuration"), *product);
  gql_setting_window =
      std::make_unique<ConfigurationWindow>(settings_window(this, "gql_setting_window", "GQL Settings"), *product);
}

GQLSetting::~GQLSetting() = default;

// --- detector records -------------------------------------------------------------------

GQLSetting::DetectorConfigWindow::DetectorConfigWindow(const VTree& tree, GQL& product)
    : ReferenceWorkWindow<GQL>(tree, product) {}

GQLSetting::DetectorConfigWindow::~DetectorConfigWindow() = default;

// Hands back the element it was given, not the inner column, so a caller that adds more lands
// beside the scrolling body.
HTML& GQLSetting::DetectorConfigWindow::renderWindowHTML(HTML& element) const {
  node().detector_data.renderContentHTML(settings_body(element));
  return element;
}

// --- tolerances, programs and colours ---------------------------------------------------

GQLSetting::UserToleranceConfigWindow::UserToleranceConfigWindow(const VTree& tree, GQL& product)
    : ReferenceWorkWindow<GQL>(tree, product) {}

GQLSetting::UserToleranceConfigWindow::~UserToleranceConfigWindow() = default;

HTML& GQLSetting::UserToleranceConfigWindow::renderWindowHTML(HTML& element) const {
  const GQL& gql = node();
  HTML& content = settings_body(element);
  gql.user_tolerances.renderContentHTML(content);
  gql.run_preset_settings.renderContentHTML(content);
  HTML& colors = content.addSection("", "Color Picker Manager", "color-fill");
  // The list takes the addresses of the product's own pickers, so no picker is copied to be shown.
  colors.addPreviews(HTML::NodeClasses{{&gql.color_picker_bar, "bp5-inline"},
                                       {&gql.color_picker_line, "bp5-inline"},
                                       {&gql.color_picker_gaussian_fit, "bp5-inline"},
                                       {&gql.color_picker_pristine, "bp5-inline"},
                                       {&gql.color_picker_centroid, "bp5-inline"},
                                       {&gql.color_picker_compare, "bp5-inline"}});
  return element;
}

// --- board settings ---------------------------------------------------------------------

GQLSetting::ConfigurationWindow::ConfigurationWindow(const VTree& tree, GQL& product)
    : ReferenceWorkWindow<GQL>(tree, product) {}

GQLSetting::ConfigurationWindow::~ConfigurationWindow() = default;

HTML& GQLSetting::ConfigurationWindow::renderWindowHTML(HTML& element) const {
  const GQL& gql = node();
  HTML& content = settings_body(element);
  // The lambda names a reference as its return type. Without it the type would be deduced as a
  // plain AnalogIO, and the grid would render from a copy of the channel instead of the product's
  // own.
  channel_grid(content.addSection("", "128 Input Array", "heat-grid"),
               [&gql](std::size_t channel) -> const AnalogIO& { return gql.current_data_set.channels[channel]; });
  // The same index picks the input above and its switch here: the field labelled 5 is index 4 in
  // both grids.
  channel_grid(content.addSection("", "Channels Suppressions", "remove"),
               [&gql](std::size_t channel) -> const DigitalIO& { return gql.adc.channels[channel].enabled; });
  // The map's preview lays out its choice and its upload as inline groups of
  // their own, and returns the section they went into.
  gql.adc.pin_mapping_mode.renderPreviewHTML(content.addSection("", "Pin Mapping", "exchange"));

  // This row goes into element, not into content, so the operation mode stays in view while the
  // settings scroll.
  HTML& mode = element.addRow("align-center justify-end margin-05");
  mode.setAttribute("style", "gap: 2px;");
  mode.addChild("label").setText("Operation Mode: ").setAttribute(
      "style", "height: 1rem; align-content: center; font-size: 0.8rem; font-weight: bold; margin-right: 3px;");
  gql.operation_mode.renderInputHTML(mode).addClass("bp5-small");
  return element;
}
