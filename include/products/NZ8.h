#pragma once
// The four-channel precision electrometer on the ZEK5 base board: its first
// four ADC channels measure input currents through transimpedance front ends
// of eight gain and bandwidth ranges ("0" to "7", one set per channel), the
// range select choosing the front end of every active channel, the units
// select the units they report in ("v", raw volts at the converter, only for
// development). Its calibration is the child "calibration".
//
// Threads: the range and unit handlers run on the thread that sets the
// select; they stop the stream around the change, so that no sample mixes
// two settings.

#include <functional>
#include <memory>
#include <vector>

#include "core/ButtonIO.h"
#include "core/SelectIO.h"
#include "devices/FrontendIO.h"
#include "products/NZ8Calibration.h"
#include "products/ZEK5.h"

class NZ8 : public ZEK5 {
 public:
  // The channels that carry a transimpedance front end.
  static constexpr std::size_t kInputs = 4;

  explicit NZ8(const VTree& tree);
  ~NZ8() override;

  // Every active channel converts through the front end the range names.
  void applyRange();
  // Every active channel reports in the selected unit.
  void applyUnits();

 private:
  void onInitialized();
  // Stops the stream, runs the change, drops what was averaged, starts again.
  void restartAround(const std::function<void()>& change);

  std::vector<std::unique_ptr<TIAFrontendIO>> frontends_;

 public:
  SelectIO range;
  SelectIO adc_unit;

 private:
  std::vector<std::unique_ptr<ButtonIO>> options_;

 public:
  NZ8Calibration calibration;
};
