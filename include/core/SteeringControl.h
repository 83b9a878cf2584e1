#pragma once
// Steers two double IOs of another node, a horizontal and a vertical one,
// from a pad of nine hold buttons. Each steering step moves the targets of
// the held directions by a step within optional limits; a target is written
// only when it is writable at that moment, like any outside write. The owner
// decides how often steer runs while buttons are held. The targets must
// outlive the control.

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Incrementor.h"
#include "core/Node.h"

class SteeringControl : public Node {
 public:
  SteeringControl(const VTree& tree, IO<double>& horizontal, IO<double>& vertical);
  ~SteeringControl() override;

  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderInlineHTML(HTML& element) const override;

  void stepX(double d);
  void stepY(double d);
  void stepXReverse(double d) { stepX(-d); }
  void stepYReverse(double d) { stepY(-d); }
  // One step of every direction held now; opposite directions each move.
  void steer(double d);

  IO<double>& horizontal;
  IO<double>& vertical;
  ButtonIO center_button;
  ButtonIO right_button;
  ButtonIO left_button;
  ButtonIO up_button;
  ButtonIO down_button;
  ButtonIO up_right_button;
  ButtonIO up_left_button;
  ButtonIO down_right_button;
  ButtonIO down_left_button;
  AnalogIO step_size;
  AnalogIO min_value;
  AnalogIO max_value;

 private:
  HTML& renderPad(HTML& element, StringView classes) const;
};
