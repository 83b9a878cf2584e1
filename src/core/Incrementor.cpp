/*
 * Changes a target value in multiples of a step size, kept within optional limits. A press of a
 * plain button applies one step at once, while the two hold buttons have no handler here and are
 * read by smoothStep when it is called. Both ways go through apply to stepping::step, so the write
 * check and the limits hold for each.
 */
#include "core/Incrementor.h"

#include <algorithm>

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree button(Vertex* parent, const char* name, const char* label, const char* detail, const char* icon, bool hold) {
  VTree tree = member::tree(parent, name, label, detail).set("icon", icon);
  if (hold) tree.set("hold/value", "true");
  return tree;
}

}  // namespace

Incrementor::Incrementor(const VTree& tree, IO<double>& target_io)
    : Node(VTree().set("hidden", "true").merge(tree)),
      target(target_io),
      increment_button(
          button(this, "increment_button", "Increment", "Increments the value by a fixed amount.", "plus", false)),
      decrement_button(
          button(this, "decrement_button", "Decrement", "Decrements the value by a fixed amount.", "minus", false)),
      smooth_increment_button(button(this, "smooth_increment_button", "Increment",
                                     "Increments the value smoothly over time.", "plus", true)),
      smooth_decrement_button(button(this, "smooth_decrement_button", "Decrement",
                                     "Decrements the value smoothly over time.", "minus", true)),
      step_size(member::tree(this, "step_size", "Step Size", "The incremental step size.").set("value", "1")),
      min_value(member::tree(this, "min_value", "Minimum Value", "The minimum value.")),
      max_value(member::tree(this, "max_value", "Maximum Value", "The maximum value.")) {
  increment_button.get(EVENT_IO_PRESSED).connect([this] { apply(1); });
  decrement_button.get(EVENT_IO_PRESSED).connect([this] { apply(-1); });
}

Incrementor::~Incrementor() = default;

// An unset limit is skipped. With a value of 9.5, a step size of 1 and a maximum of 10, one step
// gives 10.5, which is cut to 10. The maximum is applied last, so it wins if the minimum lies
// above it.
void stepping::step(IO<double>& target, double steps, const AnalogIO& step_size, const AnalogIO& min,
                    const AnalogIO& max) {
  if (!target.isWritable()) return;
  double next = target.value.get() + steps * step_size.value.get();
  if (!min.value.isUnset()) next = std::max(next, min.value.get());
  if (!max.value.isUnset()) next = std::min(next, max.value.get());
  target.value.set(next);
}

void Incrementor::apply(double steps) { stepping::step(target, steps, step_size, min_value, max_value); }

// The caller chooses the size of each step, which may be a fraction. If both buttons are held, the
// increment wins; if neither is, the target is left alone.
void Incrementor::smoothStep(double steps) {
  if (smooth_increment_button.isTrue())
    apply(steps);
  else if (smooth_decrement_button.isTrue())
    apply(-steps);
}

HTML& Incrementor::renderPreviewHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-center");
  decrement_button.renderInlineHTML(row).addClass("bp5-small bp5-minimal grow-1");
  increment_button.renderInlineHTML(row).addClass("bp5-small bp5-minimal grow-1");
  return row;
}

HTML& Incrementor::renderInlineHTML(HTML& element) const { return renderPreviewHTML(element); }
