/*
 * Imitates a networked current readout through files below /net/<host>. A thread of its own calls
 * refresh() at each period, which first collects what clients wrote to the two frequency files and
 * then rewrites the value file of each channel. Channel values come from the analog world unless
 * setText() or setStuck() overrides them, and setAbsent() takes the whole host folder away or
 * brings it back. The options stay fixed after construction; the rest of the state is guarded by
 * mutex_, and functions ending in Locked expect the caller to hold it.
 */
#include "sim/Ey730ReadoutPeer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "sim/AnalogWorld.h"
#include "sim/Firmware.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "sim/TorvaDacs.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/network.h"

namespace sim {

namespace {

constexpr const char* kReadoutFrequencies[] = {"integration_frequency", "sample_frequency"};
// Start values in the order of the names above.
constexpr const char* kReadoutFrequencyStart[] = {"1000", "10"};

std::string readout_channel_name(unsigned channel) { return "channel_" + std::to_string(channel); }

// The machine keeps the peer as one of its models: it has nothing to do at
// the machine's ticks (its own thread rewrites the files) and ends with them.
class ReadoutPeerHolder : public FirmwareModel {
 public:
  explicit ReadoutPeerHolder(std::unique_ptr<Ey730ReadoutPeer> peer) : peer_(std::move(peer)) {}
  void tick(std::uint64_t) override {}
  // Destroying the peer joins its thread, so no file is rewritten once this returns.
  void stop() override { peer_.reset(); }
  std::uint64_t idleUntilNs(std::uint64_t) const override { return std::numeric_limits<std::uint64_t>::max(); }

 private:
  std::unique_ptr<Ey730ReadoutPeer> peer_;
};

// One fixed-width text: a rewrite covers the previous one whole.
std::string readout_padded(std::string text) {
  // Shorter text is filled with blanks; longer text is left whole, and writeChannelLocked() deals
  // with its tail.
  if (text.size() < Ey730ReadoutPeer::kValueWidth) text.resize(Ey730ReadoutPeer::kValueWidth, ' ');
  return text;
}

}  // namespace

Ey730ReadoutPeer::Ey730ReadoutPeer(AnalogWorld& world, Options options) : world_(world), options_(std::move(options)) {
  // The host becomes a folder name just below, so a name that is not valid stops the construction
  // before any path is built.
  if (!network::is_valid_host_name(options_.host)) throw std::invalid_argument("host " + options_.host);
  // The negated comparison refuses NaN as well as negative widths; infinity needs the second test.
  if (!(options_.noise_na >= 0.0) || !std::isfinite(options_.noise_na))
    throw std::invalid_argument("noise_na is no width");
  host_folder_ = device::path("/net/" + options_.host);
  folder_ = host_folder_ + "/io/ey730/adc";
  std::lock_guard<std::mutex> lock(mutex_);
  makeFilesLocked();
}

Ey730ReadoutPeer::~Ey730ReadoutPeer() { stop(); }

// Returns a peer that is already running, or null when the document has no such section. A bad
// setting is logged and also gives null, so the machine starts without the readout.
std::unique_ptr<Ey730ReadoutPeer> Ey730ReadoutPeer::fromDocument(const std::string& document, AnalogWorld& world) {
  auto section = machine_section(document, "ey730 readout");
  if (!section) return nullptr;
  try {
    Options options;
    options.host = section->value("host", options.host);
    const std::string plane = section->value("plane", std::string("x"));
    if (plane != "x" && plane != "y") throw std::invalid_argument("plane " + plane + ", not x or y");
    options.y_plane = plane == "y";
    options.swapped_cables = section->value("swapped_cables", options.swapped_cables);
    options.noise_na = section->value("noise_na", options.noise_na);
    options.period_ms = section->value("period_ms", options.period_ms);
    auto peer = std::make_unique<Ey730ReadoutPeer>(world, std::move(options));
    peer->start();
    return peer;
  } catch (const std::exception& error) {
    LOG("Error: sim/machine.json ey730 readout not taken: ", error.what());
    return nullptr;
  }
}

void Ey730ReadoutPeer::attach(Machine& machine, const std::string& document) {
  auto peer = fromDocument(document, machine.analog());
  if (!peer) return;
  // The machine's model list becomes the owner, and stopping the model ends the peer.
  machine.startFirmware(std::make_shared<ReadoutPeerHolder>(std::move(peer)), FirmwareSite{&machine});
}

void Ey730ReadoutPeer::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second start while the thread exists does nothing; after stop() has joined it, a new one can
  // begin.
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] {
    // A period of 0 would make the loop spin, so it counts as 1 ms.
    const auto period = std::chrono::milliseconds(options_.period_ms ? options_.period_ms : 1);
    for (;;) {
      refresh();
      // Locked after refresh() has returned, since refresh() takes the same mutex. A stop
      // requested meanwhile is seen at once, because the wait tests stopping_ before it sleeps.
      std::unique_lock<std::mutex> wait(mutex_);
      if (wake_.wait_for(wait, period, [this] { return stopping_; })) return;
    }
  });
}

void Ey730ReadoutPeer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the lock: the thread needs the mutex to finish its refresh and to see the flag.
  if (thread_.joinable()) thread_.join();
}

// Maps a strip, counted from 1, to its slot, counted from 0. Normally each half runs backwards:
// strip 1 is slot 63, 64 is 0, 65 is 127 and 128 is 64. With swapped cables the two halves trade
// places, so strip 1 is slot 127 and 128 is 0.
unsigned Ey730ReadoutPeer::slotOf(unsigned strip) const {
  const unsigned i = strip - 1;
  if (options_.swapped_cables) return 127 - i;
  return i < 64 ? 63 - i : 191 - i;
}

// The y plane's channels follow the x plane's; a channel of the plane not connected reads 0. The
// result is in nanoamperes.
double Ey730ReadoutPeer::current(unsigned channel) const {
  const unsigned first = options_.y_plane ? kPlaneChannels : 0;
  if (channel <= first || channel > first + kPlaneChannels) return 0.0;
  const unsigned strip = channel - first;
  return world_.input(torva::strip_output(slotOf(strip) + 1)) * 1e9;
}

void Ey730ReadoutPeer::makeFilesLocked() {
  if (absent_) return;
  for (unsigned n = 1; n <= kChannels; ++n) {
    filesystem::create_dir(folder_ + "/" + readout_channel_name(n));
    writeChannelLocked(n);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string dir = folder_ + "/" + kReadoutFrequencies[i];
    filesystem::create_dir(dir);
    filesystem::write_file(dir + "/value.json", kReadoutFrequencyStart[i], false);
  }
  // What the files hold now is the readout's own, no client's write.
  seen_.clear();
  // This notes the time and size of the files just made and lists them as writes; the next line
  // drops those entries again.
  recordWritesLocked();
  writes_.clear();
}

// A set text wins over a stuck value, and a stuck value over the measured current. Noise is added
// to the measured current alone, so a stuck channel stays exactly constant.
void Ey730ReadoutPeer::writeChannelLocked(unsigned channel) {
  std::string text;
  if (auto found = texts_.find(channel); found != texts_.end()) {
    text = found->second;
  } else {
    double value = current(channel);
    if (auto found_stuck = stuck_.find(channel); found_stuck != stuck_.end()) {
      value = found_stuck->second;
    } else if (options_.noise_na > 0.0) {
      value += std::normal_distribution<double>(0.0, options_.noise_na)(noise_);
    }
    char buffer[40];
    // 12.5 is written as "1.250000000e+01", before the padding.
    std::snprintf(buffer, sizeof buffer, "%.9e", value);
    text = buffer;
  }
  const std::string file = folder_ + "/" + readout_channel_name(channel) + "/value.json";
  const std::string padded = readout_padded(text);
  // In place: a client's open descriptor keeps reading this file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (::pwrite(fd, padded.data(), padded.size(), 0) != static_cast<ssize_t>(padded.size()))
    LOG("Error: ", logging::errno_text(), " readout channel ", channel, " not written");
  // A fault text longer than the width leaves a tail behind the value that
  // follows it: cut it, still in place.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(padded.size()) &&
      ::ftruncate(fd, static_cast<off_t>(padded.size())) != 0)
    LOG("Error: ", logging::errno_text(), " readout channel ", channel, " not cut to its width");
  ::close(fd);
}

void Ey730ReadoutPeer::recordWritesLocked() {
  for (const char* name : kReadoutFrequencies) {
    const std::string file = folder_ + "/" + name + "/value.json";
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) continue;
    const std::int64_t mtime = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // A name not seen before gets a fresh entry here, which the file's time and size are then
    // compared with.
    Seen& seen = seen_[name];
    if (mtime == seen.mtime_ns && info.st_size == seen.size) continue;
    // A client truncates before it writes: an empty file is a write under way.
    if (info.st_size == 0) continue;
    std::string text;
    if (!filesystem::read_file(file, text)) continue;
    // Noted after the read has worked, so a file that could not be read is tried again at the next
    // refresh.
    seen.mtime_ns = mtime;
    seen.size = info.st_size;
    writes_[name].push_back(text);
  }
}

void Ey730ReadoutPeer::refresh() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (absent_) return;
  recordWritesLocked();
  for (unsigned n = 1; n <= kChannels; ++n) writeChannelLocked(n);
}

std::vector<std::string> Ey730ReadoutPeer::writes(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = writes_.find(name);
  return found == writes_.end() ? std::vector<std::string>{} : found->second;
}

void Ey730ReadoutPeer::setAbsent(bool absent) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (absent == absent_) return;
  // While this is set refresh() does nothing; otherwise its O_CREAT opens could bring value files
  // back.
  absent_ = absent;
  if (!absent) {
    // Coming back also resets the frequency files and forgets the writes recorded before the
    // absence.
    makeFilesLocked();
    return;
  }
  try {
    if (filesystem::is_directory(host_folder_)) filesystem::clear_dir(host_folder_);
  } catch (const std::exception& error) {
    LOG("Error: the readout's folder stays: ", error.what());
  }
  filesystem::remove(host_folder_);
}

// An empty text lifts the fault. The file is rewritten at once, not at the next period.
void Ey730ReadoutPeer::setText(unsigned channel, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (text.empty())
    texts_.erase(channel);
  else
    texts_[channel] = text;
  if (!absent_ && channel >= 1 && channel <= kChannels) writeChannelLocked(channel);
}

void Ey730ReadoutPeer::setStuck(unsigned channel, double value_na) {
  std::lock_guard<std::mutex> lock(mutex_);
  // NaN is the sign to lift the fault, so a channel cannot be stuck at NaN this way; setText() can
  // show such a text.
  if (std::isnan(value_na))
    stuck_.erase(channel);
  else
    stuck_[channel] = value_na;
  if (!absent_ && channel >= 1 && channel <= kChannels) writeChannelLocked(channel);
}

}  // namespace sim
