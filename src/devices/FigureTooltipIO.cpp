#include "devices/FigureTooltipIO.h"

#include <map>
#include <string>

#include "core/member.h"
#include "std/x2x.h"

namespace {

// Members as JSON texts by key; a std::map writes them in ascending byte order.
using TooltipMembers = std::map<std::string, std::string>;

std::string tooltip_object(const TooltipMembers& members) {
  std::string out = "{";
  for (const auto& [key, json] : members) {
    if (out.size() > 1) out += ',';
    x2x::to_json(key, out);
    out += ':';
    out += json;
  }
  out += '}';
  return out;
}

template <typename T>
std::string tooltip_json(const T& value) {
  std::string out;
  x2x::to_json(value, out);
  return out;
}

}  // namespace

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
  TooltipMembers members;
  for (const StringIO* child : {&mean, &standard_deviation, &amplitude})
    members[child->getLabel()] = tooltip_json(child->value.get());
  value.set(tooltip_object(members));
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
  TooltipMembers members;
  members["time_unit"] = tooltip_json(time_unit.value.get());
  members["value_unit"] = tooltip_json(value_unit.value.get());
  members["period"] = tooltip_json(period.value.get());
  members["label_tooltip"] = tooltip_json(label_tooltip.value.get());
  if (!x_axis_lines_disabled.value.isUnset() && !x_axis_lines_disabled.value.get()) {
    members["x_axis_lines"] = tooltip_json(x_axis_lines.value.get());
    members["x_axis_lines_color"] = tooltip_json(x_axis_lines_color.value.get());
  }
  if (!gaussian_fit_disabled.value.isUnset() && !gaussian_fit_disabled.value.get())
    members["gaussian_fit_tooltip_io"] = tooltip_json(gaussian_fit_tooltip_io.value.get());
  members["gaussian_fit_disabled"] = tooltip_json(gaussian_fit_disabled.value.get());
  members["filter_type"] = tooltip_json(filter_type.value.get());
  value.set(tooltip_object(members));
}
