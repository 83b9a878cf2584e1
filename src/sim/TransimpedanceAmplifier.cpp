/*
 * Computes the output of an inverting current-to-voltage stage with switchable feedback resistors,
 * limited to the reference voltage on either side. The range can be read from GPIO select lines.
 */
#include "sim/TransimpedanceAmplifier.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sim/GpioBank.h"
#include "sim/PhysicalMemory.h"

namespace sim {

TransimpedanceAmplifier::TransimpedanceAmplifier(std::vector<double> feedback_ohms, double reference_volts,
                                                 std::vector<SelectLine> lines)
    : feedback_ohms_(std::move(feedback_ohms)), reference_volts_(std::fabs(reference_volts)), lines_(std::move(lines)) {}

double TransimpedanceAmplifier::feedbackOhms(unsigned range) const {
  if (feedback_ohms_.empty()) return 0.0;
  // A range past the end uses the last resistor: with three fitted, range 7 picks index 2.
  return feedback_ohms_[std::min<std::size_t>(range, feedback_ohms_.size() - 1)];
}

double TransimpedanceAmplifier::output(double amperes, unsigned range) const {
  // For example, 1 µA through 1 MΩ gives -1 V.
  const double volts = -amperes * feedbackOhms(range);
  if (std::isnan(volts)) return volts;
  return std::clamp(volts, -reference_volts_, reference_volts_);
}

unsigned TransimpedanceAmplifier::rangeIndex(PhysicalMemory& memory) const {
  unsigned index = 0;
  for (std::size_t bit = 0; bit < lines_.size(); ++bit) {
    const GpioBank* bank = memory.model<GpioBank>(lines_[bit].bank);
    if (bank && bank->level(lines_[bit].line)) index |= 1u << bit;
  }
  return index;
}

}  // namespace sim
