#pragma once
// The ranges of an analog front end: each range is a button option of its
// input's "frontend" select, holds the range's calibration values and gives
// the input what it needs to convert raw volts: the transfer function into a
// unit, the full scale in that unit, the calibration points, the calibration
// from measured points and, for the amplifiers, the zero measurement of their
// voltage offset. Boards create the ranges with the select as their parent.
//
// A range fires kCalibrationChanged on itself when one of its calibration
// values changes; its input then marks the lookup table stale.
//
// Threads: converters are built on the board's routine thread while settings
// change on theirs; the values are fields, and the one non-field state (the
// instrumentation range's transducer) sits under a small lock.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/ZeroIO.h"

class AnalogInIO;

// What a reference source applies (amperes for current ranges, volts for
// voltage ranges) and what the channel read.
struct CalibrationPoint {
  double source = 0.0;
  double measured = 0.0;
  bool operator==(const CalibrationPoint&) const = default;
};

class FrontendIO : public ButtonIO {
 public:
  using Transfer = std::function<double(double)>;
  static constexpr Events kCalibrationChanged = static_cast<Events>(20);

  FrontendIO(const VTree& tree, AnalogInIO& input);
  ~FrontendIO() override;

  virtual std::int32_t maxSignedCode() const;
  // Volts.
  virtual double fullScaleValue() const;
  // The full scale of this range in the units.
  virtual double convert(const std::string& units) const;
  // Raw volts into the units.
  virtual Transfer getTransferFunction(const std::string& units) const;
  virtual std::vector<CalibrationPoint> calibrationPoints() const;
  virtual void calibrateFromPoints(const std::vector<CalibrationPoint>& points);
  virtual void startZeroMeasurement();
  virtual std::uint8_t zeroMeasurementState() const;
  virtual void clearZeroMeasurement();
  // Adds the range's calibration form; returns it (the base adds nothing).
  virtual HTML& renderCalibrationForm(HTML& element) const;

  AnalogInIO& input() const { return input_; }

 protected:
  // A "bp5-form-group bp5-inline" with its label; returns the row of inputs.
  static HTML& addCalibrationRow(HTML& element, StringView label, HTML*& group);
  // The zero measurement that the zero operations drive; a range without
  // one leaves them doing nothing.
  void setZeroMeasurement(ZeroIO& zero) { zero_ = &zero; }

 private:
  AnalogInIO& input_;
  ZeroIO* zero_ = nullptr;
};

// An integrator's charge range.
class INTFrontendIO : public FrontendIO {
 public:
  INTFrontendIO(const VTree& tree, AnalogInIO& input);
  ~INTFrontendIO() override;

  std::vector<CalibrationPoint> calibrationPoints() const override;
  void calibrateFromPoints(const std::vector<CalibrationPoint>& points) override;
  HTML& renderCalibrationForm(HTML& element) const override;

 private:
  void onGain();

 public:
  AnalogIO gain;
  AnalogIO scale;
  AnalogIO max_current;
  ButtonIO clear_button;
};

// A transimpedance amplifier's feedback resistor: a current range with the
// amplifier's inverting sign, or the output voltage itself.
class TIAFrontendIO : public FrontendIO {
 public:
  TIAFrontendIO(const VTree& tree, AnalogInIO& input);
  ~TIAFrontendIO() override;

  double convert(const std::string& units) const override;
  Transfer getTransferFunction(const std::string& units) const override;
  std::vector<CalibrationPoint> calibrationPoints() const override;
  void calibrateFromPoints(const std::vector<CalibrationPoint>& points) override;
  HTML& renderCalibrationForm(HTML& element) const override;

  // The largest current a calibration source applies, either sign.
  static constexpr double kCalibrationCurrentLimit = 0.002;

 private:
  void roundResistance();

 public:
  ZeroIO voltage_offset;
  AnalogIO resistance;
  AnalogIO resistance_rounded;
  AnalogIO bandwidth;
  AnalogIO calibration_voltage_maximum;
};

// An instrumentation amplifier's gain; a transducer behind it (a Hall probe)
// turns its voltage into another quantity.
class INAFrontendIO : public FrontendIO {
 public:
  INAFrontendIO(const VTree& tree, AnalogInIO& input);
  ~INAFrontendIO() override;

  Transfer getTransferFunction(const std::string& units) const override;
  std::vector<CalibrationPoint> calibrationPoints() const override;
  void calibrateFromPoints(const std::vector<CalibrationPoint>& points) override;
  HTML& renderCalibrationForm(HTML& element) const override;

  Transfer transducerTransfer() const;
  std::string transducerUnits() const;
  // Fires kCalibrationChanged.
  void setTransducerTransfer(Transfer transfer, const std::string& units);

 private:
  mutable std::mutex transducer_mutex_;
  Transfer transducer_;
  std::string transducer_units_ = "V";

 public:
  ZeroIO voltage_offset;
  AnalogIO voltage_gain;
};
