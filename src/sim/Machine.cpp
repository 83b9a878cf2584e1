#include "sim/Machine.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace sim {

namespace {

std::mutex& current_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Machine>& current_machine() {
  static std::shared_ptr<Machine> machine;
  return machine;
}

}  // namespace

Machine::Machine(Profile profile)
    : profile_(std::move(profile)), memory_(profile_.regions), high_availability_([this] { return nowNs(); }) {
  for (const auto& path : profile_.i2c_buses) addI2CBus(path);
  if (profile_.mdio_link != 0) phy_link_ = std::make_unique<PhyLink>(memory_, profile_.mdio_link);
  ethernet_ = std::make_unique<Ethernet>(phy_link_.get());
}

Machine::~Machine() { stopRealTime(); }

std::shared_ptr<I2CBus> Machine::i2cBus(std::string_view path) const {
  std::lock_guard<std::mutex> lock(buses_mutex_);
  auto it = buses_.find(path);
  return it == buses_.end() ? nullptr : it->second;
}

I2CBus& Machine::addI2CBus(const std::string& path) {
  std::lock_guard<std::mutex> lock(buses_mutex_);
  auto& bus = buses_[path];
  if (!bus) bus = std::make_shared<I2CBus>(path);
  return *bus;
}

namespace {

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The longest the sim thread sleeps when nothing is due.
constexpr std::uint64_t kIdleNs = 10000000;

}  // namespace

std::uint64_t Machine::nowNs() const {
  if (real_time_.load(std::memory_order_acquire))
    return real_base_ns_.load(std::memory_order_relaxed) +
           static_cast<std::uint64_t>(steady_ns() - real_start_ns_.load(std::memory_order_relaxed));
  return now_ns_.load();
}

void Machine::tick() {
  memory_.tick(now_ns_.load());
  high_availability_.tick();
}

void Machine::advance(std::uint64_t ms) {
  if (real_time_) return;
  std::lock_guard<std::mutex> lock(clock_mutex_);
  for (std::uint64_t i = 0; i < ms; ++i) {
    now_ns_ += 1000000;
    tick();
  }
}

void Machine::startRealTime() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (real_time_.load()) return;
  real_base_ns_.store(now_ns_.load(), std::memory_order_relaxed);
  real_start_ns_.store(steady_ns(), std::memory_order_relaxed);
  real_time_.store(true, std::memory_order_release);
  stopping_ = false;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "sim");
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(thread_mutex_);
    while (!stopping_) {
      // Register models tick every millisecond; otherwise the thread sleeps
      // until a watched heartbeat could be missed, at most kIdleNs, so an
      // idle board costs no wake-up a millisecond.
      std::uint64_t delay = 1000000;
      if (!memory_.hasModels()) {
        const std::uint64_t now = nowNs();
        const std::uint64_t due = high_availability_.nextDueNs();
        delay = due <= now ? 1000000 : std::clamp<std::uint64_t>(due - now, 1000000, kIdleNs);
      }
      next += std::chrono::nanoseconds(delay);
      // A late tick catches up with the wall clock instead of drifting.
      wake_.wait_until(guard, next, [this] { return stopping_; });
      if (stopping_) break;
      guard.unlock();
      {
        std::lock_guard<std::mutex> clock(clock_mutex_);
        now_ns_ = nowNs();
        tick();
      }
      guard.lock();
    }
  });
}

void Machine::stopRealTime() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (!real_time_) return;
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
  now_ns_ = nowNs();
  real_time_ = false;
}

std::shared_ptr<Machine> Machine::current() {
  std::lock_guard<std::mutex> lock(current_mutex());
  auto& machine = current_machine();
  if (!machine) machine = std::make_shared<Machine>(Profile::from_environment());
  return machine;
}

std::shared_ptr<Machine> Machine::install(std::shared_ptr<Machine> machine) {
  std::lock_guard<std::mutex> lock(current_mutex());
  auto previous = std::move(current_machine());
  current_machine() = std::move(machine);
  return previous;
}

}  // namespace sim
