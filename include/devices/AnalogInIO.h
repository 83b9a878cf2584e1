#pragma once
// The analog input of one ADC channel: a float IO whose value is the latest
// sample and whose units are the input's. Boards hand it every sample with
// pushValue, which announces each one, also a sample that repeats the last,
// so that whoever counts samples (a period counter) sees them all.

#include "core/IO.h"

class AnalogInIO : public IO<float> {
 public:
  explicit AnalogInIO(const VTree& tree);
  ~AnalogInIO() override;

  // Stores, stamps, records and announces the sample without the equality test.
  void pushValue(float sample) { value.setAlways(sample); }
};
