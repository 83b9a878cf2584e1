#pragma once
// An analog IO that follows another one, its source, as an exponential moving
// average: each change of the source moves it the fraction "alpha" of the way
// towards the new value. Owners show it as a calmed-down reading next to the
// raw one. The source must outlive the average; changes before the average
// has started are not seen.
//
// Threads: the step runs on the thread that changes the source.

#include "core/AnalogIO.h"

class EMAAnalogIO : public AnalogIO {
 public:
  EMAAnalogIO(const VTree& tree, AnalogIO& source);
  ~EMAAnalogIO() override;

 private:
  AnalogIO& source_;
  Disconnector source_disconnect_;

 public:
  AnalogIO alpha;
};
