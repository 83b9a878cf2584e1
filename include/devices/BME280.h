#pragma once
// A combined pressure, temperature and humidity sensor. Once the bus is
// ready the chip is reset, its calibration read and its settings written;
// every bus step then reads and compensates the three quantities, and a
// ready permit with three range interlocks (created disabled) judges whether
// the sensor is in a known good state. A chip that is absent or answers
// another id is retried every 2 s of update steps.
//
// A failed read is never published: a poll whose reads fail leaves the
// three values and their stamps as they were, and `connected` shows it.
//
// Threads: initialisation and polls run on the bus's routine thread; a
// settings change writes the registers from the thread that set the select.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/PermitIO.h"
#include "core/RangeInterlockIO.h"
#include "core/SelectIO.h"
#include "devices/I2CSlave.h"

class BME280 : public I2CSlave {
 public:
  struct Calibration {
    std::uint16_t T1 = 0;
    std::int16_t T2 = 0, T3 = 0;
    std::uint16_t P1 = 0;
    std::int16_t P2 = 0, P3 = 0, P4 = 0, P5 = 0, P6 = 0, P7 = 0, P8 = 0, P9 = 0;
    std::uint8_t H1 = 0;
    std::int16_t H2 = 0;
    std::uint8_t H3 = 0;
    std::int16_t H4 = 0, H5 = 0;
    std::int8_t H6 = 0;
  };
  using SteadyClock = std::chrono::steady_clock;

  explicit BME280(const VTree& tree);
  ~BME280() override;

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  void onEvaluate() override;
  virtual HTML& renderSensorPlotsHTML(HTML& element) const;

  void initialize();
  void poll();
  void applySettings();
  void readCalibration();

  // One compensated value from the chip's latest reading (°C, Pa, %RH), or
  // NaN for a skipped measurement.
  double readTemperature();
  double readPressure();
  double readHumidity();

  // The integer compensation of raw values with a calibration record; the
  // temperature one sets t_fine.
  double compensateTemperature(std::int32_t raw);
  double compensatePressure(std::int32_t raw) const;
  double compensateHumidity(std::int32_t raw) const;
  void setCalibration(const Calibration& calibration) { calibration_ = calibration; }
  const Calibration& calibration() const { return calibration_; }
  std::int32_t tFine() const { return t_fine_; }

  DigitalIO ready;
  AnalogIO temperature;
  AnalogIO pressure;
  AnalogIO humidity;
  SelectIO operation_mode;
  SelectIO sampling_mode;
  SelectIO filter_mode;
  SelectIO standby_period;

 private:
  std::vector<std::unique_ptr<ButtonIO>> options_;

 public:
  PermitIO ready_permit;
  RangeEnableInterlockIO temperature_range_interlock;
  RangeEnableInterlockIO pressure_range_interlock;
  RangeEnableInterlockIO humidity_range_interlock;

 protected:
  // The steady clock of the retries and the waits of the initialisation;
  // tests replace them.
  virtual SteadyClock::time_point steadyNow() const { return SteadyClock::now(); }
  virtual void pause(std::uint32_t ms);

 private:
  void onUpdate();
  // A register read: the address without a stop, then the bytes. False, and
  // the bytes left as they were, when either transfer fails.
  bool readRegisters(std::uint8_t reg, std::uint8_t* data, std::size_t length);
  std::uint8_t readByteAt(std::uint8_t reg);
  std::uint16_t readWordAt(std::uint8_t reg);
  bool readRaw(std::uint8_t reg, std::size_t length, std::int32_t& raw);

  SteadyClock::time_point last_attempt_;
  Calibration calibration_;
  std::int32_t t_fine_ = 0;
};
