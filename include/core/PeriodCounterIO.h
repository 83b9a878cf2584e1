#pragma once
// Checks that a periodic signal on one analog input has the expected period.
// Samples at or above the threshold are high, those below are low; a period
// runs from a falling edge (the first low sample after a high one) to the
// last high sample before the next one. From the second complete period on,
// a period whose length lies outside period_samples +- tolerance_samples is
// counted as wrong, and the shape of the last wrong one is kept. The own
// value is the number of falling edges since the start or the last clear.
//
// Not registered with the node factory: its owner (a self test) builds it
// with the input to watch and drives it through start, stop and clear.
//
// Threads: samples arrive on the board's acquisition thread while commands
// come from a button or the owner's test sequence; one lock serialises them,
// so a sample is never processed twice, nor after a stop or the IO's end.

#include <cstdint>
#include <mutex>

#include "core/ButtonIO.h"
#include "core/IO.h"
#include "devices/AnalogInIO.h"

class PeriodCounterIO : public IO<unsigned int> {
 public:
  PeriodCounterIO(const VTree& tree, AnalogInIO& input);
  // Stops counting: the input may outlive the counter.
  ~PeriodCounterIO() override;

  // The limits: period, tolerance and threshold.
  virtual HTML& renderConfigHTML(HTML& element) const;
  // The error counts and the last wrong period.
  virtual HTML& renderErrorHTML(HTML& element) const;
  // Collapsible "Config" and "Error" sections.
  HTML& renderContentHTML(HTML& element) const override;

  // Clears and counts every sample of the input from now on; a counter that
  // is counting stops first.
  void startCounter();
  void stopCounter();
  void clearCounter();
  // The bounds and the threshold from their IOs; the threshold's units from the input's.
  void updateLimits();
  // One sample: the input's current value.
  void onSample();

  bool isCounting() const;

 private:
  void stopLocked();
  void clearLocked();

  AnalogInIO& input_;
  mutable std::mutex counter_mutex_;
  Disconnector disconnect_;
  float previous_ = 0.0f;
  float current_ = 0.0f;
  float threshold_ = 0.0f;
  std::uint32_t high_count_ = 0;
  std::uint32_t low_count_ = 0;
  std::uint32_t edges_ = 0;
  std::uint32_t upper_ = 0;
  std::uint32_t lower_ = 0;

 public:
  IO<unsigned int> period_samples;
  IO<unsigned int> tolerance_samples;
  IO<float> high_level_threshold;
  IO<unsigned int> sample_count;
  IO<unsigned int> error_high_count;
  IO<unsigned int> error_low_count;
  IO<unsigned int> error_period_index;
  IO<unsigned int> error_period_count;
  ButtonIO start_button;
  ButtonIO stop_button;
  ButtonIO clear_button;
};
