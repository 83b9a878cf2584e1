#pragma once
// The stand-in of the SW63 charge measuring product's PRU0 firmware
// ("zorvik_pru0"): two channels of two integrating current-to-voltage
// converters each, on the tick of the PRU clock.
//
// Tick: the output CLK0 of the clock generator at 0x60 on "/dev/i2c2" (an
// "si5351" chip of "sim/machine.json"), 25 kHz (40 us) without that chip,
// read at every tick of the machine.
//
// Channel block (channel "a" at 228, "b" at 408; offsets from the block):
//   0, 64  the converter blocks of "1" and "2" (below)
//   128    s32 averaging count, read (values below 1 count as 1)
//   148    s16 bias monitor reading; 152, 156, 160 the ground (0), 5 V (16384)
//          and 15 V (24575) reference readings
//   164    u8 hold: 1 stops the run's counters
//   172    u32 remaining ticks, counted down to 0 while not held
//   176    u32 elapsed ticks, advanced while not held and not complete
// Converter block:
//   0, 12  bucket records 0 and 1; 24, 36 run records 0 and 1; each
//          s32 change in counts (32767 per 10 V, times the averaging count),
//          u32 ticks, u32 injections, added to
//   48     u16 selector: 0 gives records 0 to the stand-in and records 1 to
//          the program, anything else the other way round; swapped every
//          10 ms
//   52     s16 integrator voltage (32767 per 10 V)
//   60     s16 temperature, (T + 50) x 32767 / 1000
// Every tick counts into the bucket record, and into the run record while
// the channel runs (not held, remaining not 0); the stand-in adds the 10 ms
// so measured into its own pair just before it hands that pair over, so it
// never writes a pair that the program may still be reading and clearing.
//
// Integrator: inverting, 10 pF while the channel's capacitor line is high,
// 100 pF while it is low, fed by the analog world's input current "sw63/a1",
// "sw63/a2", "sw63/b1" or "sw63/b2" (amperes; none while the signal-off line
// is high, 25 nA more while the calibration-current line is high). Near its
// negative rail (-9 V) a charge of 0.6 pC pulls it back; the record books
// each injection as that charge on the input's side, so that the program,
// which takes the injections off again, is left with the input's charge.
// The other polarity has no injection and stops at +10 V.
//
// Bias supplies: -100 V per volt of the DAC's channel 1 ("a") or 2 ("b") (the
// AD5696 at 0x0C on "/dev/i2c2") while the channel's high-voltage enable
// line is high, else 0 V. Heater: the DAC's channel 3, -10 V off to +10 V
// full, warms the input stage from 25 degrees Celsius by up to 20 degrees
// with a time constant of 10 s; the four converters read the same
// temperature.
//
// Lines (GPIO number = bank x 32 + bit): capacitor "a" 30, "b" 60; signal
// off "a" 31, "b" 49; calibration "a" 3, "b" 2; high-voltage enable "a" 48,
// "b" 51.
//
// Threads: start, stop and tick as every firmware model; every shared word
// is one atomic access.

#include <array>
#include <cstdint>

#include "sim/Firmware.h"

namespace sim {

class AD5696Chip;
class GpioBank;

namespace sw63 {
constexpr std::uint32_t kChannelBlocks[2] = {228, 408};
constexpr std::uint32_t kConverterStride = 64;
constexpr std::uint32_t kAveraging = 128, kBiasMonitor = 148, kGround = 152, kV5 = 156, kV15 = 160;
constexpr std::uint32_t kHold = 164, kRemaining = 172, kElapsed = 176;
constexpr std::uint32_t kBucketRecords = 0, kRunRecords = 24, kRecordSize = 12;
constexpr std::uint32_t kSelector = 48, kVoltage = 52, kTemperature = 60;
constexpr std::int16_t kGroundCode = 0, kV5Code = 16384, kV15Code = 24575;
constexpr double kDefaultRate = 25000.0;
// A clock generator not yet programmed runs far above the PRU's tick.
constexpr double kMaxRate = 1e6;
constexpr double kCountsPerVolt = 32767.0 / 10.0;
constexpr double kLowCapacitance = 10e-12, kHighCapacitance = 100e-12;
constexpr double kInjection = 0.6e-12;
constexpr double kInjectionRail = -9.0, kRail = 10.0;
constexpr double kCalibrationCurrent = 25e-9;
constexpr double kSelectorPeriod = 0.01;
constexpr double kBiasVoltsPerDacVolt = -100.0;
constexpr double kAmbient = 25.0, kHeaterRise = 20.0, kThermalTimeConstant = 10.0;
constexpr unsigned kCapacitorLines[2] = {30, 60}, kSignalOffLines[2] = {31, 49};
constexpr unsigned kCalibrationLines[2] = {3, 2}, kHvEnableLines[2] = {48, 51};
constexpr const char* kClockBus = "/dev/i2c2";
constexpr std::uint32_t kClockAddress = 0x60, kDacAddress = 0x0C;
constexpr const char* kInputs[4] = {"sw63/a1", "sw63/a2", "sw63/b1", "sw63/b2"};
}  // namespace sw63

class Sw63Firmware : public FirmwareModel {
 public:
  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;

  // The tick rate now: the clock generator's output, else 25 kHz.
  double tickRate() const;
  // The input stage's temperature now (degrees Celsius).
  double temperature() const { return temperature_; }
  double integratorVolts(unsigned converter) const { return volts_[converter]; }

 private:
  struct Lines {
    bool capacitor, signal_off, calibration, hv_enable;
  };
  bool level(unsigned gpio) const;
  AD5696Chip* dac() const;
  void pruTick(const Lines (&lines)[2], const double (&currents)[4], double tick_s);
  void publish(const Lines (&lines)[2], double dt_s);
  // Adds what was measured since the last hand-over into the stand-in's
  // pair, then hands that pair to the program.
  void handOver();

  struct Pending {
    std::int64_t change = 0;
    std::uint32_t ticks = 0;
    std::uint32_t injections = 0;
  };

  Machine* machine_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  GpioBank* banks_[4] = {nullptr, nullptr, nullptr, nullptr};
  double phase_ = 0;        // PRU ticks due
  double selector_ticks_ = 0;  // PRU ticks since the last swap
  double temperature_ = sw63::kAmbient;
  std::array<double, 4> volts_{};
  std::array<double, 4> residue_{};  // counts not yet booked
  Pending pending_[4][2] = {};       // per converter: bucket, run
};

}  // namespace sim
