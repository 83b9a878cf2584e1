#pragma once
// The eight-pin mixed-signal converter on a simulated bus: each pin an ADC
// input, a DAC output or a GPIO, chosen by the pin configuration registers.
//
// Writes are a pointer byte alone (selecting what the next read returns) or a
// pointer and two data bytes: pointers 0x00 to 0x0F write a configuration
// register (0x0F with 0x0DAC resets the chip), 0x10 + pin the DAC code of the
// pin (the low 12 bits). Reads of two bytes return, after pointer 0x40, the
// conversion of the lowest pin in the ADC sequence register (0x02) as the
// pin in bits 14 to 12 and the code in bits 11 to 0; after 0x50 + pin the
// pin's DAC code with bit 15 set; after 0x60 the GPIO input levels in the
// second byte; after 0x70 + register the configuration register.
//
// Reference: 2.5 V with the internal reference on (0x0B bit 9), else the
// external reference; the range bits of 0x03 double it for the ADC (bit 5)
// and the DAC (bit 4). A DAC output is code x full scale / 4095.
//
// Analog world: under its name the chip reads pin i at the input
// "<name>/in<i>" (wired or a source; else the level set with setInput) and
// drives "<name>/out<i>" while the pin is a DAC output or a GPIO output (a
// high GPIO output drives the 3.3 V supply; a GPIO input reads high above
// half of it). Without a world only setInput feeds the pins.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "sim/I2CChip.h"

namespace sim {

class AnalogWorld;

class AD5593RChip : public I2CChip {
 public:
  static constexpr double kSupplyVolts = 3.3;

  explicit AD5593RChip(AnalogWorld* world = nullptr, std::string name = "ad5593r");
  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  const std::string& name() const { return name_; }
  std::uint16_t reg(unsigned index) const;
  std::uint16_t dacCode(unsigned pin) const;
  // The pin's driven output in volts; 0 while it drives nothing.
  double outputVolts(unsigned pin) const;
  double dacFullScale() const;
  double adcFullScale() const;
  // The level an unwired pin without a source sees.
  void setInput(unsigned pin, double volts);
  void setExternalReference(double volts);

 private:
  double referenceLocked() const;
  double inputLocked(unsigned pin) const;
  double outputLocked(unsigned pin) const;
  bool drivesLocked(unsigned pin) const;
  void publishLocked();
  void resetLocked();

  AnalogWorld* world_;
  std::string name_;
  mutable std::mutex mutex_;
  std::array<std::uint16_t, 16> registers_{};
  std::array<std::uint16_t, 8> codes_{};
  std::array<double, 8> inputs_{};
  double external_reference_ = 2.5;
  std::uint8_t pointer_ = 0;
};

}  // namespace sim
