#pragma once
// The simulated universal test fixture: another controller of this system as
// the ZEK6 calibration reaches it over Qnet. It serves the value files of its
// IOs where the Qnet client looks for them,
//   net/<host>/io/universal_test/<name>/value.json   (under the device root)
// for "zek6_enable" (JSON boolean), "source" (JSON string) and "zek6_channel"
// (JSON number 1 ... the number of inputs), reads what the calibration writes
// into them, and while "zek6_enable" is true and "source" is "external"
// routes the source meter's output current (a source of the analog world) to
// one physical input of the board stand-in: the input that its wiring table
// gives for channel "zek6_channel" - 1. The table is the board's
// universal-tester mapping, zero-based; it comes from "sim/machine.json",
// since the simulation reads no node:
//
//   "universal test": {"host": "universal-test", "source": "keithley",
//                      "wiring": [51, 50, 35, ...], "planes": ["zek6/x", "zek6/y"]}
//
// One or two planes of 128 inputs each: the ZEK6's two (256 channels), or
// the EV370's one ("planes": ["ev370/inputs"], 128 channels); the wiring has
// one entry per input. The planes' sources are replaced by sources that give
// every input the value of the source they replaced, plus the routed current
// on the routed input.
//
// A value that cannot be taken (no JSON, another type, a channel outside 1 ...
// the number of inputs) leaves the fixture's IO as it was, as the fixture
// controller refuses it.
//
// Fault switches for tests: the folder absent (the fixture does not answer),
// a file that cannot be written (its value.json a folder), a channel routed
// to another input.
//
// Routing follows the files as the fixture controller takes a write when it
// is served. The files are watched (inotify), not read in a loop: while the
// thread runs (start) it reads them when one is written, and a conversion
// that finds a change not yet read (checked at most every kCheckMs) reads
// them itself before it samples, so that no conversion made later than that
// after a write routes the channel of before it, however long a loaded
// machine leaves the fixture's thread waiting.
//
// Threads: poll runs on the fixture's thread, on the caller's, or on the
// thread that samples the planes; the routing is an atomic that the
// firmware's sampling reads; the fault switches and the file work are under
// one lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/AnalogWorld.h"

namespace sim {

class UniversalTestFixture {
 public:
  static constexpr std::uint32_t kPlaneInputs = 128;
  static constexpr std::size_t kMaxPlanes = 2;
  // How often at most a conversion looks for a change not yet read.
  static constexpr unsigned kCheckMs = 1;

  struct Options {
    std::string host = "universal-test";
    // The analog world's source of the current to route.
    std::string source = "keithley";
    // Entry c: the physical input that fixture channel c + 1 reaches; one
    // entry per input of the planes.
    std::vector<std::int32_t> wiring;
    // Input p x 128 + k is input k of plane p.
    std::vector<std::string> planes = {"zek6/x", "zek6/y"};
  };

  // Makes the folder and the files with the fixture's start values (output
  // disabled, source "none", channel 1) and routes the planes' sources.
  UniversalTestFixture(AnalogWorld& world, Options options);
  // Ends the thread; the planes get their own sources back.
  ~UniversalTestFixture();
  UniversalTestFixture(const UniversalTestFixture&) = delete;
  UniversalTestFixture& operator=(const UniversalTestFixture&) = delete;

  // The fixture of a machine document's "universal test" section; null when
  // there is none or it cannot be taken (logged).
  static std::unique_ptr<UniversalTestFixture> fromDocument(const std::string& document, AnalogWorld& world);

  // Watches the files and reads them on a thread of its own when one
  // changes, and at the latest every `period_ms`.
  void start(unsigned period_ms = 1000);
  // Ends the thread at once, whatever its period.
  void stop();
  // Reads the three files once and routes accordingly.
  void poll();
  // A poll when the thread runs and a file changed since the last one
  // (looked for at most every kCheckMs); waits for a poll in progress.
  void pollIfStale();

  // The host folder of the fixture's IOs, ".../io/universal_test".
  std::string folder() const;
  const Options& options() const { return options_; }
  bool enabled() const { return enabled_.load(); }
  std::string source() const;
  unsigned channel() const { return channel_.load(); }
  // The fixture's channels: 128 per plane.
  std::uint32_t channels() const { return channels_; }
  // The physical input that receives the current now; -1 for none.
  int routedInput() const { return routed_->load(); }

  // --- fault switches -------------------------------------------------------------
  // Removes the folder (the fixture does not answer) or makes it again with
  // the fixture's present values.
  void setAbsent(bool absent);
  // The IO's value.json becomes a folder, which no write opens.
  void setUnwritable(const std::string& name, bool unwritable);
  // Fixture channel `channel` (1 ... channels()) reaches `input` instead; -1 ends it.
  void misroute(unsigned channel, int input);

 private:
  struct Link;

  void writeFiles();
  void route();
  // (Re)places the watches on the folder and the IOs' folders that exist.
  void watchFiles();
  // Whether the watch has an event not yet read (never blocks).
  bool changed() const;
  void drainEvents();
  // poll with poll_mutex_ held.
  void pollLocked();

  AnalogWorld& world_;
  Options options_;
  std::string folder_;
  std::uint32_t channels_ = 0;
  mutable std::mutex mutex_;
  bool absent_ = false;
  std::string source_ = "none";
  std::map<unsigned, int> misrouted_;
  std::atomic<bool> enabled_{false};
  std::atomic<unsigned> channel_{1};
  std::shared_ptr<std::atomic<int>> routed_;
  std::vector<std::pair<std::string, std::shared_ptr<const SignalSource>>> replaced_;
  // The planes' sources reach the fixture through it while it lives.
  std::shared_ptr<Link> link_;
  // steady_clock nanoseconds of the latest look for a change.
  std::atomic<std::int64_t> last_check_ns_{0};
  std::atomic<bool> polling_{false};
  // Serialises whole polls (files read and routed), so that a conversion
  // waits for one in progress.
  std::mutex poll_mutex_;
  // The inotify descriptor while the thread runs, and the stop's wake-up.
  int watch_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace sim
