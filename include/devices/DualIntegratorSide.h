#pragma once
// One integrator of a dual-integrator converter input (side A or side B):
// the raw conversion code, the raw charge and current it gives, the
// calibrated charge and current, and the zero offset of the raw current.
// The owner writes the sides once per integration period; the code
// operations convert through a calibration record the owner hands over and
// do nothing until it has.
//
// Threads: written by the owner's thread; the calibration references are
// atomic so that they may be handed over from another thread.

#include <atomic>
#include <cstdint>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/ZeroIO.h"

class CalibrationIntegrator;
class FilterNode;

class DualIntegratorSide : public Component {
 public:
  explicit DualIntegratorSide(const VTree& tree);
  ~DualIntegratorSide() override;

  // charge_raw := value, then current_raw := value / period (cached clock).
  void setChargeRaw(double value, double period);
  // charge := value, current := value / period, both stamped with time:
  // stored and announced at every call, as a sample taken at that time is.
  void setCharge(double value, double period, std::uint64_t time);
  // As above with the code converted by the calibration record; nothing
  // while that record is not set.
  void setChargeRawFromCode(int code, double period);
  void setChargeFromCode(int code, double period, std::uint64_t time);

  void setRawCalibration(CalibrationIntegrator* record) { rawCalibration.store(record, std::memory_order_release); }
  void setMeasuredCalibration(CalibrationIntegrator* record) {
    measuredCalibration.store(record, std::memory_order_release);
  }

  std::atomic<CalibrationIntegrator*> rawCalibration{nullptr};
  std::atomic<CalibrationIntegrator*> measuredCalibration{nullptr};

  IO<int> charge_raw_binary;
  AnalogIO charge_raw;
  AnalogIO current_raw;
  AnalogIO charge;
  AnalogIO current;
  ZeroIO offset;
};

namespace dual_integrator {

// The channel step of both dual-integrator channels: charge := the sides'
// charges summed, current := the filter applied to charge / period, both
// stamped `time` and announced at every step (one sample per period).
void update_charge(const DualIntegratorSide& side_a, const DualIntegratorSide& side_b, AnalogIO& charge,
                   AnalogIO& current, FilterNode& filter, double period, std::uint64_t time);

}  // namespace dual_integrator
