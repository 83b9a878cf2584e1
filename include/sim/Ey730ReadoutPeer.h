#pragma once
// The 256-channel readout under test as the ion-chamber simulator's offset
// recalibration reaches it over Qnet: another controller whose IO value files
// stand where the Qnet client looks for them,
//   net/<host>/io/ey730/adc/channel_1/value.json ... channel_256/value.json
//   net/<host>/io/ey730/adc/integration_frequency/value.json
//   net/<host>/io/ey730/adc/sample_frequency/value.json
// under the device root. Channel n holds the current in nA that reaches it:
// the simulator's strip k drives channel k (channel k + 128 when the
// simulator is wired to the Y plane), and strip k leaves the simulator on the
// DAC slot that its cables give it, so channel k measures that slot's output
// current (sim/TorvaDacs.h: "torva/strip<slot + 1>", offset errors included),
// plus normal noise of an optional width. The other plane's channels read 0
// (and the noise).
//
// Channel files are rewritten in place at a fixed width (the same inode,
// never a rename, the text padded with spaces), so a client that keeps its
// descriptor reads the new value after its rewind. Every write of a frequency
// file by a client is recorded, in order, for tests.
//
// "sim/machine.json" may place it:
//
//   "ey730 readout": {"host": "ey730", "plane": "x", "swapped_cables": false,
//                     "noise_na": 0.02, "period_ms": 20}
//
// Fault switches for tests: the whole peer unreachable (its host folder
// absent), a channel holding text that is no number, a channel stuck at a
// value.
//
// Threads: the rewriting thread, the switches and the readers of the record
// share one lock.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class AnalogWorld;
class Machine;

class Ey730ReadoutPeer {
 public:
  static constexpr unsigned kChannels = 256;
  static constexpr unsigned kPlaneChannels = 128;
  // The characters of a channel file.
  static constexpr std::size_t kValueWidth = 24;

  struct Options {
    std::string host = "ey730";
    // The simulator's strips reach channels 129 ... 256.
    bool y_plane = false;
    // The cables in reverse: strip k on slot 128 - k instead of the board's
    // order (slots 63 ... 0 for strips 1 ... 64, 127 ... 64 for 65 ... 128).
    bool swapped_cables = false;
    // Standard deviation of the noise on every channel, nA.
    double noise_na = 0.0;
    unsigned period_ms = 20;
  };

  // Makes the files: the channels at their present currents, the
  // frequencies at the readout's own values (1000 Hz and 10 Hz).
  Ey730ReadoutPeer(AnalogWorld& world, Options options);
  ~Ey730ReadoutPeer();
  Ey730ReadoutPeer(const Ey730ReadoutPeer&) = delete;
  Ey730ReadoutPeer& operator=(const Ey730ReadoutPeer&) = delete;

  // The peer of a machine document's "ey730 readout" section, started; null
  // when there is none or it cannot be taken (logged).
  static std::unique_ptr<Ey730ReadoutPeer> fromDocument(const std::string& document, AnalogWorld& world);
  // The same, kept by the machine (among its running models) until it stops.
  static void attach(Machine& machine, const std::string& document);

  // Rewrites the channels and looks for frequency writes every period on a
  // thread of its own.
  void start();
  void stop();
  // One such round on the caller's thread.
  void refresh();

  const Options& options() const { return options_; }
  // The host folder of the readout's IOs, ".../io/ey730/adc".
  const std::string& folder() const { return folder_; }
  // The DAC slot (0 ... 127) that strip k (1 ... 128) leaves the simulator on.
  unsigned slotOf(unsigned strip) const;
  // What channel n (1 ... 256) measures now, in nA, without noise and switches.
  double current(unsigned channel) const;
  // The texts written into "integration_frequency" or "sample_frequency", in order.
  std::vector<std::string> writes(const std::string& name) const;

  // --- fault switches ------------------------------------------------------------
  // Removes the host folder (the readout does not answer) or makes it again.
  void setAbsent(bool absent);
  // Channel n holds this text instead of its value; "" ends it.
  void setText(unsigned channel, const std::string& text);
  // Channel n holds this value, nA; NaN ends it. Written at once.
  void setStuck(unsigned channel, double value_na);

 private:
  struct Seen {
    std::int64_t mtime_ns = -1;
    std::int64_t size = -1;
  };

  void makeFilesLocked();
  void writeChannelLocked(unsigned channel);
  void recordWritesLocked();

  AnalogWorld& world_;
  Options options_;
  std::string host_folder_;
  std::string folder_;
  mutable std::mutex mutex_;
  bool absent_ = false;
  std::map<unsigned, std::string> texts_;
  std::map<unsigned, double> stuck_;
  std::map<std::string, Seen> seen_;
  std::map<std::string, std::vector<std::string>> writes_;
  std::mt19937 noise_{20240611};
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sim
