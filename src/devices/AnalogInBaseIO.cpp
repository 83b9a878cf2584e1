#include "devices/AnalogInBaseIO.h"

#include "core/member.h"
#include "formats/HTML.h"

AnalogInBaseIO::AnalogInBaseIO(const VTree& tree, ZeroIO& zero)
    : IO<float>(VTree().set("format", "+.4f").merge(tree)),
      zero_(zero),
      enabled(member::tree(this, "enabled", "Enabled", "Enables or disables the analog input completely.")
                  .set("value", "true")
                  .set("store", "config")
                  .set("permissions", "protected")
                  .set("hidden", "true")),
      overrange(member::tree(this, "overrange", "Overrange", "True if the input is over or under the limits of the ADC.")
                    .set("color", "orange")
                    .set("icon", "warning-sign")
                    .set("readonly", "true")
                    .set("hidden", "true")),
      user_color(member::tree(this, "user_color", "User Color", "User selectable color for the analog input.")
                     .set("hidden", "true")) {
  enabled.value.get(EVENT_VALUE_CHANGED).connect([this] { onEnabled(); });
  get(EVENT_NODE_INITIALIZED).connect([this] {
    if (user_color.value.isUnset() && !color.isUnset()) user_color.value.set(color.get());
    updateColor();
  });
}

AnalogInBaseIO::~AnalogInBaseIO() = default;

void AnalogInBaseIO::onEnabled() {
  const bool hide = !enabled.value.isUnset() && !enabled.value.get();
  hidden.set(hide);
  updateColor();
}

void AnalogInBaseIO::updateColor() {
  if (user_color.value.isUnset()) return;
  std::string next;
  if (enabled.isFalse())
    next = "gray";
  else if (overrange.isTrue())
    next = "red";
  else
    next = user_color.value.get();
  color.set(next);
}

HTML& AnalogInBaseIO::renderFieldAttributes(HTML& element) const {
  IO<float>::renderFieldAttributes(element);
  element.setAttribute("filter", "8");
  return element;
}

HTML& AnalogInBaseIO::renderInputHTML(HTML& element) const {
  if (overrange.hidden.get()) return IO<float>::renderInputHTML(element);
  HTML& row = element.addRow("gaps align-center justify-center");
  overrange.renderIconHTML(row);
  IO<float>::renderInputHTML(row);
  return row;
}
