#pragma once
// One current-to-voltage converter of a measuring channel of the SW63. The
// PRU firmware integrates the input current on the converter's capacitor and
// reports per record how far the integrator voltage moved, over how many
// 40 us ticks and with how many charge injections. The converter turns the
// records into charge with the voltage-to-charge polynomial of the selected
// range (charge = c2 x voltage + c1 x time), fills a short bucket from which
// it computes the current, accumulates the charge and time of the run, tracks
// its temperature and output voltage, and calibrates leakage and gain
// against a known current while its channel asks for it.
//
// Block in the PRU shared RAM (64 bytes, little-endian):
//   0, 12   bucket records 0 and 1
//   24, 36  run records 0 and 1
//   48      u16 selector: 0 leaves records 1 to the controller, else records 0
//   52      s16 output voltage reading
//   60      s16 temperature reading
// A record is s32 voltage change (32767 counts per 10 V), u32 ticks, u32
// injections. The controller reads and clears only the pair the selector
// leaves it, one atomic access per word.
//
// No division by 0: a record is skipped while the channel's "averaging" is
// not above 0, a current is computed only from a bucket time above 0, and a
// gain calibration is skipped (one "Error: " line while it lasts) while c2
// or the raw current is 0 or not finite.
//
// Threads: process runs on the product's service thread; the firmware writes
// the block concurrently; nothing is locked.

#include <atomic>
#include <cstdint>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IntegralIO.h"
#include "core/PolyIO.h"

class SW63IVC : public Component {
 public:
  static constexpr std::uint32_t kBlockSize = 64;
  static constexpr std::uint32_t kRecordSize = 12;
  static constexpr std::uint32_t kBucketRecords = 0;
  static constexpr std::uint32_t kRunRecords = 24;
  static constexpr std::uint32_t kSelector = 48;
  static constexpr std::uint32_t kVoltageReading = 52;
  static constexpr std::uint32_t kTemperatureReading = 60;
  static constexpr double kTickSeconds = 4e-5;

  // The two voltage-to-charge polynomials of one use: "v2q_low" for the low
  // range (the capacitor line true), "v2q_high" for the high one.
  class Calibration : public Node {
   public:
    explicit Calibration(const VTree& tree);
    ~Calibration() override;

    PolyIO<2u> v2q_low;
    PolyIO<2u> v2q_high;
  };

  SW63IVC(const VTree& tree, DigitalIO& capacitor_line);
  ~SW63IVC() override;

  void process();
  // The bucket and the run accumulations back to 0.
  void reset();
  void resetBucket();
  // The preview calibration while the channel calibrates, else the live one.
  Calibration& activeCalibration();
  PolyIO<2u>& activePolynomial();
  double voltageToCharge(double voltage, double time);

  // Host address of the block's first byte; null while unbound.
  std::atomic<std::uint8_t*> block{nullptr};
  DigitalIO& capacitor_line;
  AnalogIO temperature;
  AnalogIO temperature_zero;
  AnalogIO temperature_drift;
  AnalogIO voltage;
  IntegralIO bucket_charge;
  IntegralIO bucket_time;
  IntegralIO charge;
  IntegralIO integrating_time;
  AnalogIO raw_current;
  AnalogIO current;
  AnalogIO zero;
  Calibration calibration_live;
  Calibration calibration_preview;
  Calibration calibration_factory;

 private:
  // One record's charge and time; false for a record to skip.
  bool readRecord(std::uint8_t* record, double averaging, double injection_pc, double& dq, double& t);
  void computeCurrent();

  // Set while a gain calibration is refused, so the error is told once.
  bool gain_refused_ = false;
};
