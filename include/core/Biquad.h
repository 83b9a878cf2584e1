#pragma once
// A second-order recursive filter step in direct form I with normalised
// coefficients:
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]   (all / a0)
// Until its first setCoefficients it passes every sample unchanged. The
// vectors keep the length of the last design, so a step allocates nothing.
//
// Threads: none of its own; FilterNodeIIR guards it.

#include <vector>

class Biquad {
 public:
  // w0 := 2 pi f / fs, with its sine and cosine.
  void setOmega(double fs, double f);
  // Normalises by a0, folds the sign into the feedback, clears the memory.
  void setCoefficients(double& a0, double& a1, double& a2, double& b0, double& b1, double& b2);
  // Zeroes the input and output histories.
  void reset();
  double step(double x);

  double b0() const { return b0_; }
  double omega() const { return omega_; }
  double sinOmega() const { return sin_omega_; }
  double cosOmega() const { return cos_omega_; }
  // b1/a0, b2/a0 and -a1/a0, -a2/a0 after a design.
  const std::vector<double>& feedForward() const { return feed_forward_; }
  const std::vector<double>& feedback() const { return feedback_; }
  // Newest first.
  const std::vector<double>& inputs() const { return inputs_; }
  const std::vector<double>& outputs() const { return outputs_; }

 private:
  double b0_ = 1.0;
  double omega_ = 0.0;
  double sin_omega_ = 0.0;
  double cos_omega_ = 0.0;
  std::vector<double> feed_forward_;
  std::vector<double> inputs_;
  std::vector<double> feedback_;
  std::vector<double> outputs_;
};
