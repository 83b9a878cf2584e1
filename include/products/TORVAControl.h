#pragma once
// Beam inputs for the ion-chamber simulator: a beam current and, for each of
// two axes, a beam position and a sigma, with the axis in use selected.
// Whenever one of them changes, a Gaussian strip profile scaled by the beam
// current goes into the values of the parent product's 128 strip channels
// (`strip_current_1` ... `strip_current_128` of its analog outputs). Only the
// channels' values change; their codes and the DAC area stay as they are.
//
// The product does not create it: it acts only when an owner places it
// directly under an ion-chamber simulator. Under any other parent it writes
// nothing and says so once. A sigma that is not above 0 and inputs that are
// no finite numbers are refused when written (the IO keeps its value, one
// "Error: " line), so the profile never divides by zero.
//
// Threads: the profile is written on the thread that sets an input.

#include <atomic>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/SelectIO.h"

class TORVA;

class TORVAControl : public Component {
 public:
  static constexpr std::size_t kStrips = 128;

  explicit TORVAControl(const VTree& tree);
  ~TORVAControl() override;

  HTML& renderContentHTML(HTML& element) const override;

  // Writes the profile of the axis in use into the parent's strip values.
  void updateProfile();
  bool xAxis() const { return x_axis_.load(); }

  SelectIO axis_select;
  ButtonIO axis_x;
  ButtonIO axis_y;
  AnalogIO beam_current;
  AnalogIO position_x;
  AnalogIO position_y;
  AnalogIO sigma_x;
  AnalogIO sigma_y;

 private:
  void onAxisSelected();
  TORVA* product();

  std::atomic<bool> x_axis_{true};
  std::atomic<bool> misplaced_logged_{false};
};
