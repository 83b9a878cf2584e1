#pragma once
// The environment sensor on a simulated bus: registers 0x80 to 0xFF behind a
// pointer byte, id 0xD0 (0x60 unless set otherwise), the soft reset at 0xE0
// (0xB6), which sets im_update (status 0xF3 bit 0) for 3 ms, the control and
// configuration registers as written, and a calibration block of its own.
//
// The raw readings are made from target temperature (°C), pressure (Pa) and
// humidity (%rH) by inverting the data sheet's floating-point compensation
// with a binary search over the raw range, so that the model shares nothing
// with a driver's integer formulas. Fault switches: another id, im_update
// that never clears, a skipped temperature measurement (raw 0x80000).
// Absence is the chip's own switch (`setNoAnswer`).
//
// A chip that follows the analog world takes its targets from the inputs
// "<name>/temperature", "<name>/pressure" and "<name>/humidity" when a read
// reaches the data registers; an open input leaves its target as it was set.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "sim/I2CChip.h"

namespace sim {

class AnalogWorld;

// The calibration block the model reports: the data sheet's worked example
// for temperature and pressure, a humidity set of our own.
struct BME280Calibration {
  std::uint16_t T1 = 27504;
  std::int16_t T2 = 26435, T3 = -1000;
  std::uint16_t P1 = 36477;
  std::int16_t P2 = -10685, P3 = 3024, P4 = 2855, P5 = 140, P6 = -7, P7 = 15500, P8 = -14600, P9 = 6000;
  std::uint8_t H1 = 75;
  std::int16_t H2 = 362;
  std::uint8_t H3 = 0;
  std::int16_t H4 = 313, H5 = 50;
  std::int8_t H6 = 30;
};

class BME280Chip : public I2CChip {
 public:
  using Calibration = BME280Calibration;

  explicit BME280Chip(const Calibration& calibration = Calibration());

  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  void setTargets(double celsius, double pascal, double relative_humidity);
  // Takes the targets from the world's inputs under `name` from now on.
  void follow(const AnalogWorld* world, std::string name);
  void setId(std::uint8_t id);
  void setStuckUpdate(bool stuck);
  void setSkipTemperature(bool skip);
  std::uint8_t reg(std::uint8_t index) const;
  const Calibration& calibration() const { return calibration_; }

  // The raw values the targets give (20-bit temperature and pressure, 16-bit
  // humidity), and the data sheet's floating-point compensation of raw values.
  std::uint32_t rawTemperature() const;
  std::uint32_t rawPressure() const;
  std::uint32_t rawHumidity() const;
  double compensateTemperature(std::int32_t raw, double& t_fine) const;
  double compensatePressure(std::int32_t raw, double t_fine) const;
  double compensateHumidity(std::int32_t raw, double t_fine) const;

 private:
  void layCalibration();
  void updateReadings();
  void followWorld();
  std::uint8_t value(std::uint8_t index) const;

  mutable std::mutex mutex_;
  Calibration calibration_;
  std::uint8_t regs_[256] = {};
  std::uint8_t pointer_ = 0;
  double celsius_ = 22.5, pascal_ = 101325.0, humidity_ = 40.0;
  bool stuck_ = false, skip_temperature_ = false;
  std::chrono::steady_clock::time_point updating_until_{};
  const AnalogWorld* world_ = nullptr;
  std::string name_;
};

}  // namespace sim
