#pragma once
// The simulated oxygen sensor on a serial port of the machine: about once a
// sim second it sends one text line of the sensor's form,
//
//   "O 0200.0 T +20.0 P 1000 % 020.00 E 0000\n"
//
// (oxygen partial pressure in mbar, temperature in degrees Celsius, pressure
// in mbar, oxygen in percent, error code), each value sampled from a named
// source of the analog world: "<name>/ppo2", "<name>/temperature",
// "<name>/pressure" and "<name>/percent" (open sources read 200, 20, 1000
// and 20, the values of the line above). The chamber model of the helium
// controller drives them; tests set them.
//
// Fault switches, as a failing sensor or wiring shows itself:
//  - silence: no lines;
//  - garbage: lines out of the format, their values no numbers;
//  - out_of_range: the "%" value above 100;
//  - cut_line: every line stops short of its line feed;
//  - missing: the port is gone from the machine, placeholder file and all,
//    as when the serial driver never came up; clearing the fault puts it back.
//
// Threads: ticks run on the sim thread (or the caller of Machine::advance);
// the fault switch is an atomic set from any thread.

#include <atomic>
#include <cstdint>
#include <string>

#include "sim/Firmware.h"

namespace sim {

class Machine;

class LuminoxSensor : public FirmwareModel {
 public:
  static constexpr std::uint64_t kLineIntervalNs = 1'000'000'000;

  enum class Fault { none, silence, garbage, out_of_range, cut_line, missing };

  // Sends on `port` of `machine`, sampling the sources under `name`.
  LuminoxSensor(Machine& machine, std::string port, std::string name = "luminox");

  void tick(std::uint64_t dt_ns) override;
  std::uint64_t idleUntilNs(std::uint64_t now_ns) const override;

  void setFault(Fault fault);
  Fault fault() const { return fault_.load(); }
  const std::string& port() const { return port_; }
  // Lines sent since the start.
  std::uint64_t linesSent() const { return lines_.load(); }

  // The line of the given values, with its line feed.
  static std::string formatLine(double ppo2, double temperature, double pressure, double percent);

 private:
  std::string nextLine() const;

  Machine& machine_;
  const std::string port_;
  const std::string name_;
  std::atomic<Fault> fault_{Fault::none};
  std::uint64_t since_line_ns_ = 0;
  std::atomic<std::uint64_t> lines_{0};
};

}  // namespace sim
