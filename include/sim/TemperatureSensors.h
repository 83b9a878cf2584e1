#pragma once
// The processors' on-die temperature sensors, as register models that answer
// at once through the register accessors' hooks.
//
//  - AM335x band-gap (control module + 0x448, bandgap_ctrl): a store with the
//    start-of-conversion bit 4 puts the die temperature, in whole degrees,
//    into DTEMP (bits 15 to 8).
//  - AM572x (core control module + 0x32C, 0x330, 0x334, 0x574, 0x578, the
//    MPU, GPU, CORE, DSP & EVE and IVA sensors): each reads the 10-bit code of
//    the die temperature, the first code whose range holds it; bit 10 (EOCZ)
//    is set while a conversion runs, which tests switch.
//
// The die temperature is 42 degrees Celsius unless a test sets another.
// Threads: the values are atomics; models run under their block's hook lock.

#include <atomic>
#include <cstdint>

#include "sim/PhysicalMemory.h"

namespace sim {

class BandgapSensor : public RegisterModel {
 public:
  static constexpr std::uint32_t kOffset = 0x448;
  static constexpr std::uint32_t kStartBit = 1u << 4;

  void setTemperature(int celsius) { celsius_.store(celsius); }
  int temperature() const { return celsius_.load(); }

  void stored(RegisterBlock& block, const RegisterStore& store) override;
  bool watchesPlainWrites() const override { return false; }
  bool needsTick() const override { return false; }

 private:
  std::atomic<int> celsius_{42};
};

class ThermalSensors : public RegisterModel {
 public:
  static constexpr std::uint32_t kOffsets[] = {0x32C, 0x330, 0x334, 0x574, 0x578};
  static constexpr std::uint32_t kConversionBit = 1u << 10;
  // The code range of the sensors' table: 540 reads -40 degrees, 945 125.
  static constexpr int kFirstCode = 540;
  static constexpr int kLastCode = 945;

  // Sets the die temperature and puts its code into every sensor register.
  void setTemperature(RegisterBlock& block, double celsius);
  void setConverting(RegisterBlock& block, bool converting);
  // The code whose range holds the temperature (the table's inverse).
  static int codeOf(double celsius);

  void reset(RegisterBlock& block) override;
  bool watchesPlainWrites() const override { return false; }
  bool needsTick() const override { return false; }

 private:
  void publish(RegisterBlock& block);

  std::atomic<double> celsius_{42.0};
  std::atomic<bool> converting_{false};
};

}  // namespace sim
