#pragma once
// A loop master outside the controller, on a fiber line: it speaks the
// master's side of the VL70 protocol toward one address, as the controller's
// VL70 proxy does. Disconnected, it runs the connection sequence (clear
// state 224, connect 242, device output 249, initiate 214); running, it
// sends one request per cycle: a queued output command (10 analog output, 8
// digital output) when there is one, else the 36-byte fast message that
// carries its outputs. A request is sent again after 10 cycles without a
// valid answer. Every reply from the address is checked: a bad checksum is
// counted as invalid and changes nothing; a valid one shorter than the
// answer awaited (13 bytes to connect, 71 to device output, 47 once
// running) is the late answer to an earlier request and is dropped, as the
// controller's proxy drops it; any other is recorded (the connect reply,
// the device-output reply, whose outputs become the master's, and the fast
// replies' digital inputs and eight values).
//
// In "sim/machine.json" on a chain line:
//   {"kind": "vl70_master", "address": 15, "cycle_ms": 10,
//    "analog_outputs": {"1": "source name", ...},
//    "digital_outputs": {"1": "source name", ...}, "output_period_ms": 100,
//    "record": "/sim/vl5_master.json"}
// Each named source of the analog world is sampled every output period and
// commanded to its output when its value changed: an analog output to the
// value (command 10), a digital output on while the source is above the
// GPIO input threshold (command 8). With "record"
// (a file under the device's "/sim") the master writes what it recorded
// there once per second of sim time, as `recordJson` gives it, so that a
// test of the whole program can see the loop from the master's side.
//
// Threads: frame, tick and transmit run on the line's thread; the scripted
// commands and the recordings are guarded by the master's mutex for tests
// on other threads.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/FiberRing.h"

namespace sim {

class Machine;

class VL70LoopMaster : public FiberInstrument {
 public:
  static constexpr unsigned kRetryCycles = 10;

  struct DeviceOutput {
    std::uint8_t status = 0;
    std::uint8_t digital_outputs = 0;
    std::array<float, 8> analog_outputs{};
    float averaging_period = 0;
    std::uint32_t trigger_points = 0;
  };
  struct FastReply {
    std::uint8_t status = 0;
    std::uint8_t digital_inputs = 0;
    std::uint16_t count = 0;
    std::array<double, 8> values{};  // the sums over the count
  };

  VL70LoopMaster(Machine* machine, std::uint8_t address);

  void configure(const nlohmann::json& settings);

  void frame(const std::vector<FiberLineByte>& frame, std::vector<FiberLineByte>& answer) override;
  void tick(std::uint64_t dt_ns) override;
  void transmit(std::vector<FiberLineByte>& out) override;

  // Scripted output commands, sent once running.
  void setAnalogOut(unsigned channel, float volts);
  void setDigitalOut(unsigned channel, bool on);

  bool running() const;
  std::vector<std::uint8_t> connectReply() const;
  bool hasDeviceOutput() const;
  DeviceOutput deviceOutput() const;
  FastReply lastFastReply() const;
  std::uint64_t fastReplies() const;
  std::uint64_t invalidReplies() const;
  // The commands sent so far, in order (resends included).
  std::vector<std::uint8_t> sentCommands() const;
  // The recordings as one JSON object: "running", "connect_reply",
  // "device_output" (null before the reply), "fast_replies",
  // "invalid_replies", "digital_inputs" and "values" of the last fast reply.
  std::string recordJson() const;

 private:
  void send(std::vector<std::uint8_t> payload, bool fast);  // caller holds mutex_
  void nextRequest();                                       // caller holds mutex_
  std::size_t answerSize() const;                           // caller holds mutex_
  void accept(const std::vector<std::uint8_t>& data);       // caller holds mutex_
  void sampleOutputs();                                     // caller holds mutex_
  std::string recordJsonLocked() const;                     // caller holds mutex_

  Machine* machine_;
  std::uint8_t address_;
  std::uint64_t cycle_ns_ = 10'000'000;
  std::uint64_t output_period_ns_ = 100'000'000;
  std::map<unsigned, std::string> output_sources_;
  std::map<unsigned, std::string> digital_sources_;
  std::string record_path_;  // host path, "" for none

  mutable std::mutex mutex_;
  std::uint64_t since_cycle_ns_ = 0;
  std::uint64_t since_output_ns_ = 0;
  std::uint64_t since_record_ns_ = 0;
  unsigned step_ = 0;  // of the connection sequence; 4 is running
  int awaiting_ = -1;  // the command of the request in flight
  std::vector<std::uint8_t> in_flight_;
  bool in_flight_fast_ = false;
  unsigned waited_cycles_ = 0;
  std::deque<std::vector<std::uint8_t>> commands_;
  std::vector<FiberLineByte> outgoing_;
  std::uint8_t digital_outputs_ = 0;
  std::array<float, 8> analog_outputs_{};
  std::map<unsigned, double> last_commanded_;
  std::map<unsigned, bool> last_switched_;
  std::vector<std::uint8_t> connect_reply_;
  bool has_device_output_ = false;
  DeviceOutput device_output_;
  FastReply fast_reply_;
  std::uint64_t fast_replies_ = 0;
  std::uint64_t invalid_ = 0;
  std::vector<std::uint8_t> sent_;
};

}  // namespace sim
