/*
 * Computes one proportional-integral step per call, clamping the integral and then the output, and
 * keeps the integral for the next call.
 */
#include "products/PILoop.h"

#include <algorithm>

double PILoop::Limits::apply(double value) const {
  if (!enabled) return value;
  return std::min(std::max(value, min), max);
}

double PILoop::step(double new_set_point, double process_value) {
  set_point = new_set_point;
  error = set_point - process_value;
  // The clamped sum is what is stored: with ki 0.5, error 4, integral 9 and a max of 10, the sum
  // 11 is kept as 10.
  integral = integral_limits.apply(integral + ki * error);
  output = output_limits.apply(kp * error + integral);
  return output;
}
