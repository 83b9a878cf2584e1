#pragma once
// The five 32-channel DAC chips of the ion-chamber simulator, as its PRU0
// firmware drives them from the program's DAC area in shared RAM (byte
// offsets from the shared RAM's start):
//   868   160 data command words, 3416 their update byte
//   2020  128 offset command words (chips 0 to 3), 2660 their update byte
//   3308  the offset-code mode byte
// When an update byte is 1 the chips take the words of its table and the
// byte is cleared (the firmware's side of the handshake). A word is a 24-bit
// serial command: register in bits 23-22 (binary 11 data, binary 10 offset),
// channel address 8 + channel in bits 21-16, the 16-bit value below; word s
// of a table goes to chip s div 32, and a word of another register or
// address is ignored as the chip would.
//
// Output of slot s (chip s div 32, channel s mod 32), in volts:
//   (data + (offset register - 32768) + offset error - z) / 6553.6
// with z = 21844 while the mode byte is 0 and 0 while it is 1. Registers
// start at data 0 and offset 32768. Each output is published to the analog
// world: slots 0 to 127 as the strip currents "torva/strip1" to
// "torva/strip128" (amperes through the strip resistance), slot 128 as the
// high current "torva/hcc" (amperes through the HCC resistance), slot 144 as
// the high-voltage command "torva/hv_command" (volts).
//
// "sim/machine.json" may give the resistances and the chips' offset errors
// (codes, by slot; zero unless given):
//
//   "torva": {"strip_resistance": 500000, "hcc_resistance": 500000,
//             "offset_errors": {"3": 7}}
//
// Threads: serve runs on the firmware's thread; the read-outs may come from
// any thread.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace sim {

class AnalogWorld;

namespace torva {
constexpr std::uint32_t kDataCommands = 868, kDataUpdate = 3416;
constexpr std::uint32_t kOffsetCommands = 2020, kOffsetUpdate = 2660;
constexpr std::uint32_t kOffsetCodeMode = 3308;
constexpr unsigned kChips = 5, kChannelsPerChip = 32, kSlots = kChips * kChannelsPerChip, kOffsetSlots = 128;
constexpr unsigned kStrips = 128, kHighCurrentSlot = 128, kHighVoltageSlot = 144;
constexpr double kCodesPerVolt = 6553.6, kZeroVoltCode = 21844;
constexpr double kDefaultResistance = 500000;
// "torva/strip<n>" for the strip slot n - 1, n = 1 to 128.
std::string strip_output(unsigned n);
inline constexpr const char* kHighCurrentOutput = "torva/hcc";
inline constexpr const char* kHighVoltageOutput = "torva/hv_command";
}  // namespace torva

class TorvaDacs {
 public:
  struct Settings {
    double strip_resistance = torva::kDefaultResistance;
    double hcc_resistance = torva::kDefaultResistance;
    std::array<double, torva::kSlots> offset_errors{};
  };

  // The section "torva" of a "sim/machine.json" text; what it lacks keeps
  // its default (an entry that cannot be taken logs one "Error: " line).
  static Settings settings(const std::string& document);

  TorvaDacs();
  void configure(const Settings& settings);
  // One pass over the DAC area (host memory of the shared RAM's byte 0):
  // takes the tables whose update byte is 1 and publishes changed outputs.
  void serve(std::uint8_t* shared_ram, AnalogWorld& world);

  // The data registers of the strip slots and the HCC slot (129 codes) as
  // the controller plays them, published when any changed.
  void play(const std::array<std::uint16_t, torva::kStrips + 1>& codes, AnalogWorld& world);

  std::uint16_t dataRegister(unsigned slot) const;
  std::uint16_t offsetRegister(unsigned slot) const;
  double volts(unsigned slot) const;

 private:
  // Loads the words of one table; false when the byte was not 1.
  bool take(std::uint8_t* shared_ram, std::uint32_t words, unsigned count, std::uint32_t update);
  double voltsLocked(unsigned slot) const;
  void publishLocked(AnalogWorld& world) const;

  mutable std::mutex mutex_;
  Settings settings_;
  std::array<std::uint16_t, torva::kSlots> data_{};
  std::array<std::uint16_t, torva::kSlots> offset_{};
  std::uint8_t mode_ = 0;
  bool published_ = false;
};

}  // namespace sim
