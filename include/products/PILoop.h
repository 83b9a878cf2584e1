#pragma once
// A plain proportional-integral regulation record of the instrument models:
// gains, optional limits on the integral and the output, and the state of the
// last step. It has no time base: the gains are per step, so the owner calls
// step once per processing cycle. Not a node.
//
// Threads: the owner's one thread; nothing is locked.

struct PILoop {
  struct Limits {
    bool enabled = false;
    double min = 0.0;
    double max = 0.0;
    double apply(double value) const;
  };

  // One regulation step; returns the new output.
  double step(double set_point, double process_value);

  double kp = 0.0;
  double ki = 0.0;
  Limits output_limits;
  Limits integral_limits;

  double set_point = 0.0;
  double error = 0.0;
  double integral = 0.0;
  double output = 0.0;
};
