#pragma once
// The plug-in Hall probe of the magnetometers as the instrument meets it on
// its connector: two chips on the instrument's I2C bus (the four-pin
// expander at 0x41, whose output bit 0 switches the probe to its 4x gain,
// and the memory at 0x53 holding the probe memory record) and two voltages
// on the instrument's ADC inputs.
//
// Hall voltage: the field of a source of the analog world in gauss divided
// by 2800 at gain 1x, by 700 at gain 4x. Temperature voltage: the lowest
// voltage from 0 V to 12 V at which the record's temperature polynomial
// ("t1_0" to "t1_3", their defaults where the record lacks them) gives the
// temperature of a second source in °C (the closest where none does). Both are
// sources of the world under the instrument's input names, so a "wiring"
// entry to the same input still wins over the probe.
//
// Plug switch: unplugged, both voltages are 0 V and neither chip answers.
// The probe is plugged in while its switch is on and, when the world has an
// input "<name>/plug" (a source or a wire), while that input reads above
// 0.5. The chips keep their registers and content while it is out.
//
// The record is written into the memory as the instrument's memory driver
// keeps a text record of capacity 1000 at address 0: three copies 1024
// bytes apart, each the Adler-32 of the 1000 zero-filled text bytes, the
// text's length, then the bytes. Without a record the memory stays erased.
//
//   "hall probes": [{"name": "probe_a", "bus": "/dev/i2c2",
//                    "field": "ru5/field", "temperature": "ru5/probe_temperature",
//                    "hall output": "ru5/probe", "temperature output": "ru5/in2",
//                    "plugged": true, "record": {"serial": "HP-0042"}}]
//
// "bus" may name a port behind a switch chip ("/dev/i2c2/112/0", the
// switch's bus, address and port), where two probes at the same addresses
// answer one at a time. "record" is an object (written as its compact
// text) or a text written as it is; the sources "field" and "temperature"
// read 0 G and 25 °C while open.
//
// Threads: the voltages are sampled on the firmware's tick, the chips on the
// bus's caller, the switch is set from tests; every state is atomic or under
// the chips' own locks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sim/EEPROMChip.h"
#include "sim/PortExpanderChip.h"

namespace sim {

class AnalogWorld;
class I2CBus;
class Machine;

class HallProbeHead {
 public:
  static constexpr std::uint32_t kExpanderAddress = 0x41;
  static constexpr std::uint32_t kMemoryAddress = 0x53;
  static constexpr double kGaussPerVolt1x = 2800.0;
  static constexpr double kGaussPerVolt4x = 700.0;
  static constexpr std::size_t kTextCapacity = 1000;
  static constexpr std::size_t kCopyStride = 1024;
  static constexpr double kOpenTemperature = 25.0;

  struct Options {
    std::string name = "hall_probe";
    std::string field = "hall_probe/field";              // G
    std::string temperature = "hall_probe/temperature";  // °C
    std::string hall_output = "hall_probe/hall";
    std::string temperature_output = "hall_probe/temperature_sensor";
    std::optional<std::string> record;  // none: a memory never written
    bool plugged = true;
  };

  HallProbeHead(AnalogWorld& world, Options options);

  // Puts the two chips on the bus and the two voltages under their outputs;
  // the bus and the world keep the probe alive.
  static void attach(const std::shared_ptr<HallProbeHead>& head, I2CBus& bus);

  void setPlugged(bool plugged);
  // The switch and the plug input at a sim time.
  bool plugged(std::uint64_t at_ns) const;
  bool pluggedNow() const;
  // The expander's output bit 0.
  bool gain4x() const;
  double hallVolts(std::uint64_t at_ns) const;
  double temperatureVolts(std::uint64_t at_ns) const;
  // The temperature polynomial's voltage for a temperature (°C).
  double voltsForTemperature(double celsius) const;

  PCA9536Chip& expander() { return *expander_; }
  EEPROMChip& memory() { return *memory_; }
  const Options& options() const { return options_; }

  // The text record as the instrument's memory driver reads it.
  static void storeRecord(EEPROMChip& chip, const std::string& text);
  static std::uint32_t adler32(const std::uint8_t* data, std::size_t length);

 private:
  AnalogWorld& world_;
  Options options_;
  double temperature_poly_[4] = {91.1, -31.37, 1.93, 0.0};
  // The last temperature asked for and its voltage: the search runs once
  // per change, not at every conversion.
  mutable std::mutex cache_mutex_;
  mutable double cached_celsius_ = 0.0;
  mutable double cached_volts_ = -1.0;
  std::shared_ptr<PCA9536Chip> expander_;
  std::shared_ptr<EEPROMChip> memory_;
  std::atomic<bool> switch_{true};
};

// The probes of the document's "hall probes" section on the machine's buses.
// An entry that cannot be taken logs one "Error: " line and is skipped.
void configure_hall_probes(Machine& machine, const std::string& document);

}  // namespace sim
