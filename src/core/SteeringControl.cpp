#include "core/SteeringControl.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree pad_button(Vertex* parent, const char* name, const char* label, const char* icon) {
  return member::tree(parent, name, label).set("icon", icon).set("hold/value", "true");
}

}  // namespace

SteeringControl::SteeringControl(const VTree& tree, IO<double>& horizontal_io, IO<double>& vertical_io)
    : Node(tree),
      horizontal(horizontal_io),
      vertical(vertical_io),
      center_button(pad_button(this, "center_button", "Center", "locate")),
      right_button(pad_button(this, "right_button", "Right", "arrow-right")),
      left_button(pad_button(this, "left_button", "Left", "arrow-left")),
      up_button(pad_button(this, "up_button", "Up", "arrow-up")),
      down_button(pad_button(this, "down_button", "Down", "arrow-down")),
      up_right_button(pad_button(this, "up_right_button", "Up Right", "arrow-top-right")),
      up_left_button(pad_button(this, "up_left_button", "Up Left", "arrow-top-left")),
      down_right_button(pad_button(this, "down_right_button", "Down Right", "arrow-bottom-right")),
      down_left_button(pad_button(this, "down_left_button", "Down Left", "arrow-bottom-left")),
      step_size(member::tree(this, "step_size", "Step Size", "The incremental step size.").set("value", "1")),
      min_value(member::tree(this, "min_value", "Minimum Value", "The minimum value.")),
      max_value(member::tree(this, "max_value", "Maximum Value", "The maximum value.")) {}

SteeringControl::~SteeringControl() = default;

void SteeringControl::stepX(double d) { stepping::step(horizontal, d, step_size, min_value, max_value); }
void SteeringControl::stepY(double d) { stepping::step(vertical, d, step_size, min_value, max_value); }

void SteeringControl::steer(double d) {
  if (right_button.isTrue() || up_right_button.isTrue() || down_right_button.isTrue()) stepX(d);
  if (left_button.isTrue() || up_left_button.isTrue() || down_left_button.isTrue()) stepX(-d);
  if (up_button.isTrue() || up_right_button.isTrue() || up_left_button.isTrue()) stepY(d);
  if (down_button.isTrue() || down_right_button.isTrue() || down_left_button.isTrue()) stepY(-d);
}

HTML& SteeringControl::renderPad(HTML& element, StringView classes) const {
  HTML& pad = element.addDiv("column gaps");
  const ButtonIO* const layout[3][3] = {{&up_left_button, &up_button, &up_right_button},
                                        {&left_button, &center_button, &right_button},
                                        {&down_left_button, &down_button, &down_right_button}};
  for (const auto& buttons : layout) {
    HTML& row = pad.addRow("gaps align-center justify-between");
    row.addClass("justify-center");
    for (const ButtonIO* button : buttons) button->renderInlineHTML(row).addClass(classes);
  }
  return pad;
}

HTML& SteeringControl::renderPreviewHTML(HTML& element) const { return renderPad(element, "bp5-minimal"); }

HTML& SteeringControl::renderInlineHTML(HTML& element) const { return renderPad(element, "bp5-minimal bp5-small"); }
