/*
 * Filters a signal sample by sample with a second-order difference equation. setCoefficients()
 * loads the weights and ends in reset(), which sizes and zeroes the two histories that step()
 * reads and shifts.
 */
#include "core/Biquad.h"

#include <algorithm>
#include <complex>

void Biquad::setOmega(double fs, double f) {
  // Radians per sample: f = 250 at fs = 1000 gives pi/2.
  omega_ = f * 6.283185307179586 / fs;
  const std::complex<double> turn = std::exp(std::complex<double>(0.0, omega_));
  cos_omega_ = turn.real();
  sin_omega_ = turn.imag();
}

void Biquad::setCoefficients(double& a0, double& a1, double& a2, double& b0, double& b1, double& b2) {
  b0_ = b0 / a0;
  feed_forward_ = {b1 / a0, b2 / a0};
  // Stored negated so that step() can add both sums: a0 = 2 and a1 = -1 give a feedback weight of
  // 0.5.
  feedback_ = {-a1 / a0, -a2 / a0};
  reset();
}

void Biquad::reset() {
  inputs_.resize(feed_forward_.size());
  outputs_.resize(feedback_.size());
  std::fill(inputs_.begin(), inputs_.end(), 0.0);
  std::fill(outputs_.begin(), outputs_.end(), 0.0);
}

double Biquad::step(double x) {
  double y = b0_ * x;
  for (std::size_t i = 0; i < feed_forward_.size(); ++i) y += inputs_[i] * feed_forward_[i];
  for (std::size_t i = 0; i < feedback_.size(); ++i) y += outputs_[i] * feedback_[i];
  if (!inputs_.empty()) {
    // Shifts from the back because the ranges overlap; the newest sample then goes in front.
    std::copy_backward(inputs_.begin(), inputs_.end() - 1, inputs_.end());
    inputs_.front() = x;
  }
  if (!outputs_.empty()) {
    std::copy_backward(outputs_.begin(), outputs_.end() - 1, outputs_.end());
    outputs_.front() = y;
  }
  return y;
}
