/*
 * Simulates a test fixture that is controlled through value.json files and adds a chosen current
 * to one of the board's analog inputs. A thread waits on inotify and a timer, reads the files and
 * reduces them to one routed input number, kept in a shared atomic. Wrappers around the planes'
 * sources add the current at that input, and also trigger a poll themselves when a file change is
 * pending. Locks are taken in the order link, whole poll, settings.
 */
#include "sim/UniversalTestFixture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>

#include "sim/MachineSection.h"
#include "sim/ProfileSource.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/network.h"

namespace sim {

namespace {

constexpr const char* kFixtureEnable = "zek6_enable";
constexpr const char* kFixtureSource = "source";
constexpr const char* kFixtureChannel = "zek6_channel";

// Steady time, so that setting the wall clock does not disturb the check interval.
std::int64_t fixture_steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The fixture as the planes' sources reach it: a sampling thread may still
// hold a source when the fixture is gone.
struct UniversalTestFixture::Link {
  std::mutex mutex;
  UniversalTestFixture* fixture = nullptr;

  void pollIfStale() {
    // Held for the whole call, so the fixture's destructor waits for a poll in progress and no
    // later call reaches the fixture.
    std::lock_guard<std::mutex> lock(mutex);
    if (fixture) fixture->pollIfStale();
  }
};

namespace {

// One plane of the board's inputs: the replaced source's values, plus the
// routed current on the routed input when it lies in this plane.
class FixturePlaneSource : public InputsSource {
 public:
  FixturePlaneSource(const AnalogWorld& world, std::shared_ptr<const SignalSource> base, std::string current,
                     std::shared_ptr<std::atomic<int>> routed, int first_input,
                     std::function<void()> refresh)
      : world_(world), base_(std::move(base)), current_(std::move(current)), routed_(std::move(routed)),
        first_(first_input), refresh_(std::move(refresh)) {}

  // A single sample names no input, so the routed current cannot be placed and the base value is
  // returned alone.
  double sample(std::uint64_t now_ns) const override { return base_ ? base_->sample(now_ns) : 0.0; }

  void sampleInputs(std::uint64_t now_ns, double* out, std::uint32_t count) const override {
    // A base with separate input values fills them in; any other gives one value that is repeated
    // on every input.
    if (auto inputs = std::dynamic_pointer_cast<const InputsSource>(base_)) {
      inputs->sampleInputs(now_ns, out, count);
    } else {
      const double value = base_ ? base_->sample(now_ns) : 0.0;
      for (std::uint32_t i = 0; i < count; ++i) out[i] = value;
    }
    // Refreshed before the routing is loaded, so that a change picked up here already counts for
    // this sample.
    refresh_();
    // The routed number counts over all planes and is made relative to this one: in the second
    // plane, kPlaneInputs + 3 becomes 3. The idle value -1 is negative in every plane and adds
    // nothing.
    const int input = routed_->load(std::memory_order_acquire) - first_;
    if (input >= 0 && static_cast<std::uint32_t>(input) < count) out[input] += world_.inputAt(current_, now_ns);
  }

 private:
  const AnalogWorld& world_;
  std::shared_ptr<const SignalSource> base_;
  std::string current_;
  std::shared_ptr<std::atomic<int>> routed_;
  int first_;
  std::function<void()> refresh_;
};

}  // namespace

UniversalTestFixture::UniversalTestFixture(AnalogWorld& world, Options options)
    : world_(world), options_(std::move(options)), routed_(std::make_shared<std::atomic<int>>(-1)),
      link_(std::make_shared<Link>()) {
  // All options are checked before any file or source is touched, so a refused fixture leaves no
  // trace. The host name becomes part of a path below.
  if (!network::is_valid_host_name(options_.host)) throw std::invalid_argument("host " + options_.host);
  if (options_.planes.empty() || options_.planes.size() > kMaxPlanes)
    throw std::invalid_argument(std::to_string(options_.planes.size()) + " planes, not 1 or 2");
  channels_ = static_cast<std::uint32_t>(options_.planes.size()) * kPlaneInputs;
  if (options_.wiring.size() != channels_)
    throw std::invalid_argument("wiring of " + std::to_string(options_.wiring.size()) + " entries, not " +
                                std::to_string(channels_));
  for (std::int32_t input : options_.wiring)
    if (input < 0 || input >= static_cast<std::int32_t>(channels_))
      throw std::invalid_argument("wiring entry " + std::to_string(input));
  folder_ = device::path("/net/" + options_.host + "/io/universal_test");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writeFiles();
  }
  link_->fixture = this;
  for (std::size_t plane = 0; plane < options_.planes.size(); ++plane) {
    const std::string& name = options_.planes[plane];
    auto base = world_.source(name);
    // The base is remembered so that the destructor can put it back.
    replaced_.emplace_back(name, base);
    world_.setSource(name, std::make_shared<FixturePlaneSource>(
                               world_, base, options_.source, routed_, static_cast<int>(plane * kPlaneInputs),
                               [link = link_] { link->pollIfStale(); }));
  }
}

UniversalTestFixture::~UniversalTestFixture() {
  {
    std::lock_guard<std::mutex> lock(link_->mutex);
    // The link is cut first, since sampling threads may keep the wrappers after the sources are
    // restored. Only then is the thread stopped and each original source put back.
    link_->fixture = nullptr;
  }
  stop();
  for (auto& [name, base] : replaced_) world_.setSource(name, base);
}

std::unique_ptr<UniversalTestFixture> UniversalTestFixture::fromDocument(const std::string& document,
                                                                         AnalogWorld& world) {
  auto section = machine_section(document, "universal test");
  if (!section) return nullptr;
  try {
    Options options;
    options.host = section->value("host", options.host);
    options.source = section->value("source", options.source);
    // The wiring is the one required key: at() throws without it, and the section is refused. The
    // others fall back to their defaults.
    options.wiring = section->at("wiring").get<std::vector<std::int32_t>>();
    if (auto planes = section->find("planes"); planes != section->end())
      options.planes = planes->get<std::vector<std::string>>();
    auto fixture = std::make_unique<UniversalTestFixture>(world, std::move(options));
    fixture->start();
    return fixture;
  } catch (const std::exception& error) {
    LOG("Error: sim/machine.json universal test not taken: ", error.what());
    return nullptr;
  }
}

std::string UniversalTestFixture::folder() const { return folder_; }

std::string UniversalTestFixture::source() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_;
}

void UniversalTestFixture::start(unsigned period_ms) {
  if (thread_.joinable()) return;
  watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // A failed watch is only logged: poll() ignores negative descriptors, and the timer still brings
  // the files in.
  if (watch_fd_ < 0 || stop_fd_ < 0) LOG("Error: ", logging::errno_text(), " universal test fixture watch");
  // The first poll sets up the watches and the routing before either the thread or a sampler can
  // poll.
  poll();
  polling_.store(true);
  thread_ = std::thread([this, period_ms] {
    // A period of 0 becomes 1 ms, as a zero timeout would make the loop spin.
    const int timeout = static_cast<int>(period_ms ? period_ms : 1);
    for (;;) {
      pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {watch_fd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) break;
      poll();
    }
  });
}

void UniversalTestFixture::stop() {
  // Samplers are turned away first, then the event wakes the thread out of its wait.
  polling_.store(false);
  if (stop_fd_ >= 0) {
    const std::uint64_t one = 1;
    if (::write(stop_fd_, &one, sizeof one) < 0) LOG("Error: ", logging::errno_text(), " universal test fixture stop");
  }
  if (thread_.joinable()) thread_.join();
  // The descriptors are closed after the join and under the poll lock, because a sampler that
  // passed the check earlier may still be using the watch. Setting them to -1 makes a second
  // stop() harmless.
  std::lock_guard<std::mutex> lock(poll_mutex_);
  for (int* fd : {&watch_fd_, &stop_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Called on sampling threads, so it must be cheap: the files are read only if a change is pending,
// and that is looked at no more often than about every kCheckMs.
void UniversalTestFixture::pollIfStale() {
  if (!polling_.load()) return;
  const std::int64_t now = fixture_steady_ns();
  if (now - last_check_ns_.load() < static_cast<std::int64_t>(kCheckMs) * 1000000) return;
  last_check_ns_.store(now);
  // Under the lock of whole polls: one in progress may have taken the
  // change, and its routing comes first.
  std::lock_guard<std::mutex> whole(poll_mutex_);
  if (changed()) pollLocked();
}

// Looks without waiting and leaves the events queued for drainEvents().
bool UniversalTestFixture::changed() const {
  if (watch_fd_ < 0) return false;
  pollfd fd{watch_fd_, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

void UniversalTestFixture::drainEvents() {
  if (watch_fd_ < 0) return;
  alignas(inotify_event) char buffer[4096];
  // The descriptor does not block, so the read fails once the queue is empty. The events' contents
  // do not matter, as every poll reads all three files.
  while (::read(watch_fd_, buffer, sizeof buffer) > 0) {
  }
}

// Called on every poll: adding a watch for a directory already watched updates that watch instead
// of making a second one.
void UniversalTestFixture::watchFiles() {
  if (watch_fd_ < 0) return;
  constexpr std::uint32_t kChanges = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;
  // A folder that is not there (absent, or not yet made) is watched once it
  // is made again: the parent's creation event brings a poll, which comes here.
  if (filesystem::is_directory(folder_)) inotify_add_watch(watch_fd_, folder_.c_str(), kChanges | IN_ONLYDIR);
  for (const char* name : {kFixtureEnable, kFixtureSource, kFixtureChannel}) {
    const std::string dir = folder_ + "/" + name;
    if (filesystem::is_directory(dir)) inotify_add_watch(watch_fd_, dir.c_str(), kChanges | IN_ONLYDIR);
  }
}

// The caller holds mutex_. An absent fixture writes nothing.
void UniversalTestFixture::writeFiles() {
  if (absent_) return;
  auto write = [this](const char* name, const std::string& json) {
    const std::string dir = folder_ + "/" + name;
    filesystem::create_dir(dir);
    // A directory in the file's place, as setUnwritable() puts there, is left alone.
    if (!filesystem::is_directory(dir + "/value.json")) filesystem::write_file(dir + "/value.json", json, false);
  };
  write(kFixtureEnable, enabled_.load() ? "true" : "false");
  write(kFixtureSource, nlohmann::json(source_).dump());
  write(kFixtureChannel, std::to_string(channel_.load()));
}

void UniversalTestFixture::poll() {
  std::lock_guard<std::mutex> whole(poll_mutex_);
  pollLocked();
}

// The caller holds poll_mutex_. The inner block ends before route(), which takes mutex_ itself.
void UniversalTestFixture::pollLocked() {
  // The events before the files are read: a write after this brings another.
  drainEvents();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watchFiles();
    if (absent_) return;
    auto read = [this](const char* name, nlohmann::json& value) {
      std::string text;
      if (!filesystem::read_file(folder_ + "/" + name + "/value.json", text)) return false;
      try {
        value = nlohmann::json::parse(text);
        return true;
      } catch (const std::exception&) {
        return false;  // half written, or no value: the next poll reads it again
      }
    };
    nlohmann::json value;
    // A missing file or a value of the wrong type keeps the previous setting.
    if (read(kFixtureEnable, value) && value.is_boolean()) enabled_.store(value.get<bool>());
    if (read(kFixtureSource, value) && value.is_string()) source_ = value.get<std::string>();
    if (read(kFixtureChannel, value) && value.is_number()) {
      const double channel = value.get<double>();
      // Only whole channel numbers are taken: 3 and 3.0 pass, 3.5 does not. The range is tested
      // first, so the cast is never given a value it cannot hold.
      if (channel >= 1 && channel <= channels_ && channel == static_cast<double>(static_cast<unsigned>(channel)))
        channel_.store(static_cast<unsigned>(channel));
    }
  }
  route();
}

// Turns the settings into one input number, or -1 for none. Channels count from 1: with wiring[2]
// equal to 7, channel 3 goes to input 7 unless a misrouting for channel 3 overrides it.
void UniversalTestFixture::route() {
  int input = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const unsigned channel = channel_.load();
    if (!absent_ && enabled_.load() && source_ == "external" && channel >= 1 && channel <= channels_) {
      auto wrong = misrouted_.find(channel);
      input = wrong != misrouted_.end() ? wrong->second : options_.wiring[channel - 1];
    }
  }
  routed_->store(input, std::memory_order_release);
}

void UniversalTestFixture::setAbsent(bool absent) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The settings stay in memory while the folder is gone, and are written out again when the
    // fixture returns.
    absent_ = absent;
    if (absent) {
      try {
        if (filesystem::is_directory(folder_)) filesystem::clear_dir(folder_);
      } catch (const std::exception& error) {
        LOG("Error: the universal test folder stays: ", error.what());
      }
      filesystem::remove(folder_);
    } else
      writeFiles();
  }
  // Back: the new folders are watched again by a poll.
  if (absent)
    route();
  else
    poll();
}

// A directory named value.json makes later writes to that path fail. Clearing the path first
// serves both directions; writeFiles() then restores the file from the settings in memory.
void UniversalTestFixture::setUnwritable(const std::string& name, bool unwritable) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string file = folder_ + "/" + name + "/value.json";
  filesystem::remove(file);
  if (unwritable) {
    filesystem::create_dir(file);
    return;
  }
  writeFiles();
}

// Simulates a wiring fault on one channel, and a negative input removes it. Routing is redone at
// once, without waiting for a poll, and after the lock is released because route() takes it again.
void UniversalTestFixture::misroute(unsigned channel, int input) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (input < 0)
      misrouted_.erase(channel);
    else
      misrouted_[channel] = input;
  }
  route();
}

}  // namespace sim
