#pragma once
// What every simulated slave instrument on a fiber line shares: it sees
// every frame and answers only requests to its own address (0 to 15) with
// the reply bit clear and a valid checksum; any other frame is dropped and
// counted, never applied. Its replies carry its address and the reply bit,
// and the fast bit for an answer to a fast request. The base requests of
// every instrument (connect 242, identify 194, and the plain status answer
// of the others) are answered here unless the instrument answers them.
// Its analog inputs are sampled once a millisecond of sim time from named
// sources of the machine's analog world (a missing source reads 0 V); the
// sums and the sample count grow until the instrument's fast reply takes them.
// A named instrument drives its outputs into the analog world as
// "<name>/analog_out_<k>" (volts) and "<name>/digital_out_<k>" (5 V on,
// 0 V off), so that the machine's wiring can lead them to inputs, as a cable
// on a test bench would.
//
// Threads: frame and tick run on the line's thread; the fault switches and
// the readings are guarded by the instrument's mutex for tests on other
// threads. answerTo runs with the mutex held.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/FiberRing.h"

namespace sim {

class Machine;

class FiberSlaveInstrument : public FiberInstrument {
 public:
  // The firmware identity of the connect reply.
  struct Identity {
    std::uint8_t board_id = 0;
    std::uint8_t input_length = 0;
    std::uint8_t output_length = 0;
  };

  FiberSlaveInstrument(Machine* machine, std::uint8_t address, Identity identity, std::size_t inputs);

  void frame(const std::vector<FiberLineByte>& frame, std::vector<FiberLineByte>& answer) final;
  void tick(std::uint64_t dt_ns) override;

  void setInputSource(unsigned channel, std::string name);
  void setName(std::string name);
  // The settings of "sim/machine.json" every instrument takes: "name", and
  // "inputs", a list of source names for the inputs from the first.
  void configure(const nlohmann::json& settings);

  std::uint8_t address() const { return address_; }

  // Fault switches.
  void setSilent(bool on);
  void setWrongChecksum(bool on);
  void setShortIdentify(bool on);

  // Frames dropped by the address, reply-bit and checksum checks.
  std::uint64_t dropped() const;

 protected:
  // The reply's data bytes to a checked request (without its checksum);
  // empty for no reply. `fast` tells a fast request and is set for a fast reply.
  virtual std::vector<std::uint8_t> answerTo(const std::vector<std::uint8_t>& request, bool& fast) = 0;
  // The answers to the base requests; {status, 0} for a command without one.
  std::vector<std::uint8_t> baseAnswer(std::uint8_t command) const;
  // The sample count (saturated at 65535) and the sums of the inputs since
  // the last call, which starts the next sums.
  std::uint16_t takeSums(std::vector<double>& sums);
  // Drives "<name>/<output>"; nothing for an instrument without a name.
  void driveOutput(const std::string& output, double value);
  void driveDigital(unsigned channel, bool on);
  void driveAnalog(unsigned channel, double volts);
  // What the named source of the machine's analog world gives now; 0 without
  // a machine or a source.
  double sampleSource(const std::string& name) const;

  mutable std::mutex mutex_;
  std::uint8_t status_ = 0;

 private:
  Machine* machine_;
  std::uint8_t address_;
  Identity identity_;
  bool silent_ = false, wrong_checksum_ = false, short_identify_ = false;
  std::uint64_t dropped_ = 0;
  std::string name_;
  std::vector<std::string> inputs_;
  std::vector<double> sums_;
  std::uint16_t samples_ = 0;
  std::uint64_t now_ns_ = 0;
  std::uint64_t since_sample_ns_ = 0;
};

}  // namespace sim
