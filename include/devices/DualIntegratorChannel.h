#pragma once
// One input of a charge-integrating converter whose every input has two
// integrators (side A and side B). The channel adds the sides' charges into
// its charge, filters charge / period into its current, and keeps per-range
// calibration records (injection, leakage, gain ratio) with stored copies,
// a table of averaged offset codes per range and integration frequency, and
// a hand-collected set of gain points.
//
// The owner (a converter chip) calls updateCharge and updateCurrentRaw once
// per integration period and files the offset codes on the Collect event of
// each side's average_binary.
//
// Threads: no thread of its own. The updates run on the owner's thread, the
// buttons on the pressing thread; the offset-code tables take their own lock
// because a Collect and a calibration reset may come from two sessions.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/CalibrationPoly.h"
#include "core/Component.h"
#include "core/FilterNodeIIR.h"
#include "core/IOArray.h"
#include "core/ZeroCombinedIO.h"
#include "devices/AverageIO.h"
#include "devices/CalibrationIntegrator.h"
#include "devices/CollectionData.h"
#include "devices/DualIntegratorSide.h"

class DualIntegratorChannel : public Component {
 public:
  static constexpr unsigned kRanges = 8;

  class IntegratorSide : public DualIntegratorSide {
   public:
    explicit IntegratorSide(const VTree& tree);
    ~IntegratorSide() override;

    // On the initialised event: stored copies follow leakage and injection,
    // and the fit model's points start at 0.
    void init();

    // Offset codes by range code (0 to 7) and whole integration frequency.
    void setOffsetCode(unsigned range, int frequency, int code);
    // False when none is filed.
    bool offsetCode(unsigned range, int frequency, int& code) const;
    std::size_t offsetCodeCount(unsigned range) const;
    void clearOffsetCodes(unsigned range);

   private:
    mutable std::mutex offsetCodesMutex_;
    std::array<std::map<int, int>, kRanges> offsetCodes_;

   public:
    AverageIO<int> average_binary;
    CalibrationPoly calibration_output;
    IOArray<CalibrationIntegrator, kRanges> range_;
    IOArray<CalibrationIntegrator, kRanges> active_calibration_;
    IOArray<AnalogIO, kRanges> stored_leakage_range_;
    IOArray<AnalogIO, kRanges> stored_injection_range_;
  };

  explicit DualIntegratorChannel(const VTree& tree);
  ~DualIntegratorChannel() override;

  // charge := side_a.charge + side_b.charge stamped `time`; current := the
  // filter applied to charge / period (pC/s = pA), stamped `time`.
  void updateCharge(double period, std::uint64_t time);
  // current_raw := the sides' current_raw summed (cached clock).
  void updateCurrentRaw();
  // numerator := floor(mean of measured / input over the gain points x
  // denominator); points with input 0 count but add nothing. Throws
  // std::runtime_error "The size is 0" without a complete first point.
  // False, with one "Error: " line and the numerator untouched, when the
  // result is not a number or does not fit an int.
  bool computeGainNumerator(int& numerator, int denominator) const;
  // Injection, leakage and offset codes to 0 and every gain ratio to 1/1,
  // then the output calibrations' coefficients to 0.
  void resetCalibration();

  IntegratorSide side_a;
  IntegratorSide side_b;
  AnalogIO charge;
  AnalogIO current;
  AnalogIO current_raw;
  CollectionData gain;
  IOArray<AnalogIO, kRanges> stored_numerator_range_;
  IOArray<AnalogIO, kRanges> stored_denominator_range_;
  ZeroCombinedIO offset;
  FilterNodeIIR filter;
  ButtonIO reset;
};
