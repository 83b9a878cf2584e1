#pragma once
// A stepping control next to an analog setting that it does not own: minus
// and plus buttons that change the target by a step, two hold buttons for
// continuous change, and optional limits. A press writes the target only
// when the target is writable at that moment, like any outside write.
// The owner drives smoothStep while a smooth button is held.

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Node.h"

class Incrementor : public Node {
 public:
  Incrementor(const VTree& tree, IO<double>& target);
  ~Incrementor() override;

  // The minus button, then the plus button, in a row.
  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderInlineHTML(HTML& element) const override;

  // target + steps x step size, limited; ignored when the target is not
  // writable.
  void apply(double steps);
  void decrement(double steps) { apply(-steps); }
  // Plus steps while the smooth increment button is held, else minus steps
  // while the smooth decrement button is held.
  void smoothStep(double steps);

  IO<double>& target;
  ButtonIO increment_button;
  ButtonIO decrement_button;
  ButtonIO smooth_increment_button;
  ButtonIO smooth_decrement_button;
  AnalogIO step_size;
  AnalogIO min_value;
  AnalogIO max_value;
};

namespace stepping {
// The step rule of the incrementor and the steering pad: target + steps x
// step size, raised to min and then lowered to max where they are set (so the
// upper limit wins when the limits cross); nothing while the target is not
// writable.
void step(IO<double>& target, double steps, const AnalogIO& step_size, const AnalogIO& min, const AnalogIO& max);
}  // namespace stepping
