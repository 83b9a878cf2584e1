#pragma once
// A proportional-integral-derivative controller with feed forward, built as a
// component whose every quantity is an IO, so that it can be watched and
// tuned live from its page. It does not run by itself: its owner passes each
// new measurement through update and uses the result, and calls resetState
// while the loop is open.
//
// The integral child holds the integral term itself (already times ki), so
// its limits are in output units. The derivative is taken on the error and
// smoothed with a weight of 10 T (a time constant of about 0.1 s).
//
// Threads: the owner steps on its own thread while the "Reset State" button
// may reset from a session's thread; one small lock serialises the two.

#include <cstdint>
#include <mutex>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IntegralIO.h"

class PIDComponent : public Component {
 public:
  explicit PIDComponent(const VTree& tree);
  ~PIDComponent() override;

  // The label and icon, the readback and setpoint, and the "Tune PID" link.
  HTML& renderPreviewHTML(HTML& element) const override;
  // Plots of the readback and the error, then the state, the constants and the limits.
  HTML& renderContentHTML(HTML& element) const override;

  // Sets the readback, steps against the setpoint, publishes and returns the output.
  double update(double measured);
  // One step.
  void compute(double setpoint, double measured, double& output);
  // Zeroes the error, the previous error, the derivative, the integral and
  // the output, and measures the next step from now.
  void resetState();

 private:
  void step(double setpoint, double measured, double& output);

  std::mutex step_mutex_;

 protected:
  // Monotonic nanoseconds of the end of the last step (or of the reset).
  std::uint64_t last_step_ns_;

 public:
  AnalogIO readback;
  AnalogIO setpoint;
  AnalogIO output;
  AnalogIO error;
  AnalogIO error_previous;
  AnalogIO derivative;
  IntegralIO integral;
  AnalogIO delta_time;
  AnalogIO kff;
  AnalogIO kp;
  AnalogIO ki;
  AnalogIO kd;
  DigitalIO enable_integral_limits;
  AnalogIO integral_min;
  AnalogIO integral_max;
  DigitalIO enable_output_limits;
  AnalogIO output_min;
  AnalogIO output_max;
  ButtonIO reset_state_button;
};
