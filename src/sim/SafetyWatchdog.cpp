/*
 * Holds a status level up while a GPIO line is tickled often enough, and latches it low once the
 * tickles stay away longer than the time-out. Listeners on the two GPIO lines record tickles and
 * reset edges, while tick judges the time-out. A latched watchdog recovers only on the falling
 * edge of a reset pulse, and only while tickles are arriving again. The mutex guards the state
 * that the listeners, the ticks and the callers share.
 */
#include "sim/SafetyWatchdog.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/AnalogWorld.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

SafetyWatchdog::SafetyWatchdog(Machine& machine, GpioLine tickle, GpioLine reset, std::string status,
                               std::uint64_t timeout_ns)
    : machine_(machine), tickle_(tickle), reset_(reset), status_(std::move(status)), timeout_ns_(timeout_ns) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A reset line that is already high must be known as high, or its first fall would not count
    // as an edge.
    reset_high_ = reset_.bank->level(reset_.line);
    drive();
  }
  // The level is ignored, so a rising and a falling report both count as tickles.
  tickle_listener_ = tickle_.bank->addListener([this](unsigned line, bool) {
    if (line == tickle_.line) onTickle(machine_.nowNs());
  });
  reset_listener_ = reset_.bank->addListener([this](unsigned line, bool level) {
    if (line == reset_.line) onReset(level, machine_.nowNs());
  });
}

// Both listeners capture this, so they have to be removed before the object goes.
SafetyWatchdog::~SafetyWatchdog() {
  tickle_.bank->removeListener(tickle_listener_);
  reset_.bank->removeListener(reset_listener_);
}

// Call with the mutex held. False until the first tickle has come.
bool SafetyWatchdog::ticklesArrive(std::uint64_t now_ns) const {
  // A tickle stamped after `now_ns` (another thread's clock read) is recent.
  return tickled_ && (now_ns <= last_tickle_ns_ || now_ns - last_tickle_ns_ <= timeout_ns_);
}

void SafetyWatchdog::drive() { machine_.analog().drive(status_, latched_ ? 0.0 : kStatusVolts); }

void SafetyWatchdog::onTickle(std::uint64_t now_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A cut drops the tickle before it is stamped, so the time-out runs on as if the line were dead.
  if (cut_) return;
  tickled_ = true;
  last_tickle_ns_ = now_ns;
}

void SafetyWatchdog::onReset(bool level, std::uint64_t now_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool falling = reset_high_ && !level;
  // The level is stored before the early return, so edges are followed also while nothing is
  // latched.
  reset_high_ = level;
  // The pulse's trailing edge resets: a reset line stuck high never does.
  if (!falling || !latched_ || !ticklesArrive(now_ns)) return;
  latched_ = false;
  drive();
}

void SafetyWatchdog::tick(std::uint64_t) {
  const std::uint64_t now = machine_.nowNs();
  std::lock_guard<std::mutex> lock(mutex_);
  // The models of one tick act at one instant, so the time-out is judged at
  // the previous tick: a tickle that the tickling model gives later in this
  // tick counts, also when a stalled ticking thread made the tick long.
  const std::uint64_t judged = previous_tick_ns_;
  previous_tick_ns_ = now;
  // The first tick has no previous one to judge and only stores its time. With ticks at 100 ms and
  // 110 ms, the second judges the state at 100 ms.
  if (judged == 0 || latched_ || ticklesArrive(judged)) return;
  latched_ = true;
  drive();
}

std::uint64_t SafetyWatchdog::idleUntilNs(std::uint64_t now_ns) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once latched, a tick has nothing left to do: only a reset edge changes the state.
  if (latched_) return std::numeric_limits<std::uint64_t>::max();
  // The extra 1 gives the first instant that counts as late: a tickle at 1000 with a time-out of
  // 500 still holds at 1500 and fails at 1501.
  const std::uint64_t due = last_tickle_ns_ + timeout_ns_ + 1;
  return due > now_ns ? due : now_ns;
}

bool SafetyWatchdog::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !latched_;
}

bool SafetyWatchdog::latched() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latched_;
}

void SafetyWatchdog::setTickleCut(bool cut) {
  std::lock_guard<std::mutex> lock(mutex_);
  cut_ = cut;
}

bool SafetyWatchdog::tickleCut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cut_;
}

// Returns null both for an absent section and for a bad one; only the bad one is logged.
std::shared_ptr<SafetyWatchdog> SafetyWatchdog::fromDocument(Machine& machine, const std::string& document) {
  auto section = machine_section(document, "safety watchdog");
  if (!section) return nullptr;
  try {
    if (!section->is_object()) throw std::invalid_argument("not an object");
    const GpioLine tickle = gpio_line(machine, section->at("tickle").get<std::string>());
    const GpioLine reset = gpio_line(machine, section->at("reset").get<std::string>());
    const std::string status = section->at("status").get<std::string>();
    if (status.empty()) throw std::invalid_argument("empty status");
    const double timeout_ms = section->value("timeout_ms", double(kDefaultTimeoutNs) / 1e6);
    // The negated test rejects a NaN as well as zero and negative values.
    if (!(timeout_ms > 0)) throw std::invalid_argument("time-out not above 0");
    auto watchdog = std::make_shared<SafetyWatchdog>(machine, tickle, reset, status,
                                                     static_cast<std::uint64_t>(timeout_ms * 1e6));
    machine.startFirmware(watchdog, {&machine});
    return watchdog;
  } catch (const std::exception& e) {
    LOG("Error: sim/machine.json safety watchdog not taken: ", e.what());
    return nullptr;
  }
}

}  // namespace sim
