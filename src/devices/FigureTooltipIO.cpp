#include "devices/FigureTooltipIO.h"

#include <nlohmann/json.hpp>

#include "core/member.h"

// nlohmann's default object keeps its members in ascending byte order, and
// its writer refuses a text that is not valid UTF-8 with an exception, which
// reaches the code that changed the child before the value is touched.
using TooltipJson = nlohmann::json;

// --- GaussianFitTooltipIO -------------------------------------------------------

FigureTooltipIO::GaussianFitTooltipIO::GaussianFitTooltipIO(const VTree& tree)
    : StringIO(tree),
      mean(member::tree(this, "mean", "Mean")),
      standard_deviation(member::tree(this, "standard_deviation", "Std.Dev")),
      amplitude(member::tree(this, "amplitude", "Amplitude")),
      amplitude_unit(member::tree(this, "amplitude_unit")),
      format_gaussian_tooltip(member::tree(this, "format_gaussian_tooltip")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { updateTooltip(); });
  for (StringIO* child : {&mean, &standard_deviation, &amplitude})
    child->get(EVENT_VALUE_CHANGED).connect([this] { updateTooltip(); });
}

FigureTooltipIO::GaussianFitTooltipIO::~GaussianFitTooltipIO() = default;

void FigureTooltipIO::GaussianFitTooltipIO::updateTooltip() {
  if (!isInitialized()) return;
  TooltipJson members = TooltipJson::object();
  for (const StringIO* child : {&mean, &standard_deviation, &amplitude}) members[child->getLabel()] = child->value.get();
  value.set(members.dump());
}

// --- FigureTooltipIO ----------------------------------------------------------------

FigureTooltipIO::FigureTooltipIO(const VTree& tree)
    : StringIO(tree),
      x_axis_lines_disabled(member::tree(this, "x_axis_lines_disabled").set("value", "true")),
      x_axis_lines(member::tree(this, "x_axis_lines")),
      x_axis_lines_color(member::tree(this, "x_axis_lines_color").set("value", "green")),
      time_unit(member::tree(this, "time_unit").set("value", "ms")),
      value_unit(member::tree(this, "value_unit").set("value", "")),
      period(member::tree(this, "period").set("value", "1000")),
      filter_type(member::tree(this, "filter_type")),
      label_tooltip(member::tree(this, "label_tooltip")),
      gaussian_fit_disabled(member::tree(this, "gaussian_fit_disabled").set("value", "true")),
      gaussian_fit_tooltip_io(member::tree(this, "gaussian_fit_tooltip_io")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { updateTooltip(); });
  for (Node* child : std::initializer_list<Node*>{&x_axis_lines_disabled, &x_axis_lines, &x_axis_lines_color,
                                                  &time_unit, &value_unit, &period, &filter_type, &label_tooltip,
                                                  &gaussian_fit_disabled, &gaussian_fit_tooltip_io})
    child->get(EVENT_VALUE_CHANGED).connect([this] { updateTooltip(); });
}

FigureTooltipIO::~FigureTooltipIO() = default;

void FigureTooltipIO::updateTooltip() {
  // Empty until initialised: the configured values of the children arrive
  // one by one before.
  if (!isInitialized()) return;
  TooltipJson members = TooltipJson::object();
  members["time_unit"] = time_unit.value.get();
  members["value_unit"] = value_unit.value.get();
  members["period"] = period.value.get();
  members["label_tooltip"] = label_tooltip.value.get();
  if (!x_axis_lines_disabled.value.isUnset() && !x_axis_lines_disabled.value.get()) {
    members["x_axis_lines"] = x_axis_lines.value.get();
    members["x_axis_lines_color"] = x_axis_lines_color.value.get();
  }
  // The nested JSON text goes in as a string, as the page expects it.
  if (!gaussian_fit_disabled.value.isUnset() && !gaussian_fit_disabled.value.get())
    members["gaussian_fit_tooltip_io"] = gaussian_fit_tooltip_io.value.get();
  members["gaussian_fit_disabled"] = gaussian_fit_disabled.value.get();
  members["filter_type"] = filter_type.value.get();
  value.set(members.dump());
}
