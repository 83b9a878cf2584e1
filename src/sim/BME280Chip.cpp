/*
 * Emulates the register map of a BME280 climate sensor for target values of temperature, pressure
 * and humidity. It works backwards: the compensation formulas turn raw values into physical ones,
 * and a binary search finds the raw value that gives each target, which then goes into the data
 * registers. Targets come from setTargets() or, after follow(), from named inputs of the analog
 * world, looked up when a data read begins. Bus calls and setters hold mutex_; value(),
 * followWorld() and updateReadings() rely on their callers for it.
 */
#include "sim/BME280Chip.h"

#include <cmath>
#include <utility>

#include "sim/AnalogWorld.h"

namespace sim {

namespace {

// The smallest raw value in [0, limit] for which `rising(raw)` reaches the
// target (the function grows with raw).
template <typename F>
std::uint32_t bme280_search(std::uint32_t limit, double target, F&& rising) {
  // The limit itself is never evaluated, so a target out of reach gives the limit. For 0xFFFFF
  // this takes 20 evaluations.
  std::uint32_t low = 0, high = limit;
  while (low < high) {
    std::uint32_t middle = low + (high - low) / 2;
    if (rising(middle) < target) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace

BME280Chip::BME280Chip(const Calibration& calibration) : calibration_(calibration) {
  regs_[0xD0] = 0x60;
  layCalibration();
  updateReadings();
}

void BME280Chip::layCalibration() {
  const Calibration& c = calibration_;
  // Calibration words lie low byte first.
  auto word = [this](std::uint8_t at, std::uint16_t value) {
    regs_[at] = static_cast<std::uint8_t>(value);
    regs_[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  word(0x88, c.T1);
  word(0x8A, static_cast<std::uint16_t>(c.T2));
  word(0x8C, static_cast<std::uint16_t>(c.T3));
  word(0x8E, c.P1);
  const std::int16_t p[] = {c.P2, c.P3, c.P4, c.P5, c.P6, c.P7, c.P8, c.P9};
  for (int i = 0; i < 8; ++i) word(static_cast<std::uint8_t>(0x90 + 2 * i), static_cast<std::uint16_t>(p[i]));
  regs_[0xA1] = c.H1;
  word(0xE1, static_cast<std::uint16_t>(c.H2));
  regs_[0xE3] = c.H3;
  // H4 and H5 are 12-bit values that share register 0xE5. H4 = 0x123 and H5 = 0x045 give 0xE4 =
  // 0x12, 0xE5 = 0x53 and 0xE6 = 0x04. Bits beyond the twelve are lost.
  regs_[0xE4] = static_cast<std::uint8_t>(c.H4 >> 4);
  regs_[0xE5] = static_cast<std::uint8_t>((c.H4 & 0x0F) | ((c.H5 & 0x0F) << 4));
  regs_[0xE6] = static_cast<std::uint8_t>(c.H5 >> 4);
  regs_[0xE7] = static_cast<std::uint8_t>(c.H6);
}

double BME280Chip::compensateTemperature(std::int32_t raw, double& t_fine) const {
  const Calibration& c = calibration_;
  double var1 = (raw / 16384.0 - c.T1 / 1024.0) * c.T2;
  double var2 = (raw / 131072.0 - c.T1 / 8192.0) * (raw / 131072.0 - c.T1 / 8192.0) * c.T3;
  // t_fine is the temperature times 5120, so 20 degrees give 102400. The pressure and humidity
  // formulas take it as input, so it has to be computed first.
  t_fine = var1 + var2;
  return (var1 + var2) / 5120.0;
}

double BME280Chip::compensatePressure(std::int32_t raw, double t_fine) const {
  const Calibration& c = calibration_;
  // 64000 is half of 128000, the t_fine of 25 degrees, so the correction is zero there.
  double var1 = t_fine / 2.0 - 64000.0;
  double var2 = var1 * var1 * c.P6 / 32768.0;
  var2 = var2 + var1 * c.P5 * 2.0;
  var2 = var2 / 4.0 + c.P4 * 65536.0;
  var1 = (c.P3 * var1 * var1 / 524288.0 + c.P2 * var1) / 524288.0;
  var1 = (1.0 + var1 / 32768.0) * c.P1;
  // A P1 of 0 ends up here; the return avoids dividing by zero below.
  if (var1 == 0) return 0;
  double p = 1048576.0 - raw;
  p = (p - var2 / 4096.0) * 6250.0 / var1;
  var1 = c.P9 * p * p / 2147483648.0;
  var2 = p * c.P8 / 32768.0;
  return p + (var1 + var2 + c.P7) / 16.0;
}

double BME280Chip::compensateHumidity(std::int32_t raw, double t_fine) const {
  const Calibration& c = calibration_;
  // 76800 is the t_fine of 15 degrees.
  double h = t_fine - 76800.0;
  h = (raw - (c.H4 * 64.0 + c.H5 / 16384.0 * h)) *
      (c.H2 / 65536.0 * (1.0 + c.H6 / 67108864.0 * h * (1.0 + c.H3 / 67108864.0 * h)));
  return h * (1.0 - c.H1 * h / 524288.0);
}

std::uint32_t BME280Chip::rawTemperature() const {
  double t_fine = 0;
  return bme280_search(0xFFFFF, celsius_, [&](std::uint32_t raw) {
    return compensateTemperature(static_cast<std::int32_t>(raw), t_fine);
  });
}

std::uint32_t BME280Chip::rawPressure() const {
  double t_fine = 0;
  // t_fine comes from the raw temperature that was found, not from celsius_, so the search uses
  // the same rounded temperature that a driver computes from the registers.
  compensateTemperature(static_cast<std::int32_t>(rawTemperature()), t_fine);
  // Pressure falls as the raw value grows: search on its negative.
  return bme280_search(0xFFFFF, -pascal_, [&](std::uint32_t raw) {
    return -compensatePressure(static_cast<std::int32_t>(raw), t_fine);
  });
}

std::uint32_t BME280Chip::rawHumidity() const {
  double t_fine = 0;
  compensateTemperature(static_cast<std::int32_t>(rawTemperature()), t_fine);
  return bme280_search(0xFFFF, humidity_, [&](std::uint32_t raw) {
    return compensateHumidity(static_cast<std::int32_t>(raw), t_fine);
  });
}

void BME280Chip::updateReadings() {
  // The 20-bit value is left-aligned in three bytes: 0x12345 is stored as 12 34 50. Humidity has
  // 16 bits and needs no shift.
  const std::uint32_t pressure = rawPressure() << 4;
  // 0x800000 is the raw value 0x80000 in that layout. Pressure and humidity are still derived from
  // the real temperature target.
  const std::uint32_t temperature = skip_temperature_ ? 0x800000 : rawTemperature() << 4;
  const std::uint32_t humidity = rawHumidity();
  regs_[0xF7] = static_cast<std::uint8_t>(pressure >> 16);
  regs_[0xF8] = static_cast<std::uint8_t>(pressure >> 8);
  regs_[0xF9] = static_cast<std::uint8_t>(pressure);
  regs_[0xFA] = static_cast<std::uint8_t>(temperature >> 16);
  regs_[0xFB] = static_cast<std::uint8_t>(temperature >> 8);
  regs_[0xFC] = static_cast<std::uint8_t>(temperature);
  regs_[0xFD] = static_cast<std::uint8_t>(humidity >> 8);
  regs_[0xFE] = static_cast<std::uint8_t>(humidity);
}

std::uint8_t BME280Chip::value(std::uint8_t index) const {
  if (index == 0xF3) {
    // Bit 0 is worked out at each read, so it clears by itself once the time has passed, unless
    // stuck_ holds it.
    bool updating = stuck_ || std::chrono::steady_clock::now() < updating_until_;
    return static_cast<std::uint8_t>((regs_[0xF3] & ~0x01) | (updating ? 0x01 : 0));
  }
  return regs_[index];
}

bool BME280Chip::write(const std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (length == 0) return true;
  pointer_ = data[0];
  // Writes take register and value pairs.
  for (std::size_t i = 1; i < length; i += 2) {
    const std::uint8_t reg = data[i - 1];
    const std::uint8_t byte = data[i];
    if (reg == 0xE0) {
      if (byte == 0xB6) updating_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
    } else if (reg == 0xF2 || reg == 0xF4 || reg == 0xF5) {
      regs_[reg] = byte;
    }
  }
  return true;
}

bool BME280Chip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The data registers from 0xF7 on: a burst read starts there.
  if (length != 0 && pointer_ >= 0xF7) followWorld();
  // The world was consulted once before this loop and mutex_ stays held, so one burst never mixes
  // two sets of readings. The pointer stays behind the last byte, where a next read continues.
  for (std::size_t i = 0; i < length; ++i) data[i] = value(pointer_++);
  return true;
}

void BME280Chip::setTargets(double celsius, double pascal, double relative_humidity) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While a world is followed, these values last only for quantities without a source there.
  celsius_ = celsius;
  pascal_ = pascal;
  humidity_ = relative_humidity;
  updateReadings();
}

void BME280Chip::follow(const AnalogWorld* world, std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pointer is not owned: the world must outlive its use here, or be detached by passing null,
  // which keeps the last values.
  world_ = world;
  name_ = std::move(name);
  followWorld();
}

void BME280Chip::followWorld() {
  if (!world_) return;
  // The present value is the fallback, so a quantity without a source keeps its reading.
  const double celsius = world_->input(name_ + "/temperature", celsius_);
  const double pascal = world_->input(name_ + "/pressure", pascal_);
  const double humidity = world_->input(name_ + "/humidity", humidity_);
  // The raw values come from a search over the raw range: only a change pays for it.
  if (celsius == celsius_ && pascal == pascal_ && humidity == humidity_) return;
  celsius_ = celsius;
  pascal_ = pascal;
  humidity_ = humidity;
  updateReadings();
}

void BME280Chip::setId(std::uint8_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  regs_[0xD0] = id;
}

void BME280Chip::setStuckUpdate(bool stuck) {
  std::lock_guard<std::mutex> lock(mutex_);
  stuck_ = stuck;
}

void BME280Chip::setSkipTemperature(bool skip) {
  std::lock_guard<std::mutex> lock(mutex_);
  skip_temperature_ = skip;
  updateReadings();
}

std::uint8_t BME280Chip::reg(std::uint8_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlike a bus read, this neither consults the world nor moves the pointer.
  return value(index);
}

}  // namespace sim
