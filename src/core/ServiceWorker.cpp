#include "core/ServiceWorker.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <exception>
#include <string>

#include "std/aps.h"
#include "std/logging.h"
#include "std/mio.h"
#include "std/platform/threads.h"
#include "std/xtime.h"

namespace {

VTree with_defaults(const VTree& tree) {
  VTree defaults;
  defaults.set("hidden", true);
  return defaults.merge(tree);
}

// The first cycle waits for the system to settle: longer for critical periods,
// whose routines drive hardware that the start passes have just configured.
constexpr int kCriticalDelayMs = 3000;
constexpr int kBackgroundDelayMs = 300;

// Waits up to timeout_ms for the stop event; true when it came.
bool stopped_within(int stop_event, int timeout_ms) {
  for (;;) {
    pollfd stop{stop_event, POLLIN, 0};
    const int n = ::poll(&stop, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LOG("Error: ", logging::errno_text(), " routine wait failed");
      return true;
    }
    return n > 0;
  }
}

// Expires the timer at once: the halt's way of waking a routine thread that
// waits for its next cycle.
void expire_now(int timer) {
  itimerspec now{};
  now.it_value.tv_nsec = 1;
  ::timerfd_settime(timer, 0, &now, nullptr);
}

}  // namespace

// --- routine lists ------------------------------------------------------------------

void ServiceWorker::RoutineList::append(Routine routine) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto next = std::make_shared<std::vector<Routine>>(*routines_);
  next->push_back(std::move(routine));
  routines_ = std::move(next);
}

std::shared_ptr<const std::vector<ServiceWorker::Routine>> ServiceWorker::RoutineList::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return routines_;
}

// --- worker ---------------------------------------------------------------------------

ServiceWorker::ServiceWorker(const VTree& tree) : Component(with_defaults(tree)) {}

ServiceWorker::~ServiceWorker() {
  halt();
  if (stopEvent_ >= 0) ::close(stopEvent_);
}

void ServiceWorker::addRoutine(std::uint16_t period_ms, Routine routine, std::uint16_t priority) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& list = routines_[period_ms];
  const bool new_period = !list;
  if (new_period) list = std::make_shared<RoutineList>();
  list->append(std::move(routine));
  auto known = priorities_.find(period_ms);
  if (known == priorities_.end() || known->second < priority) priorities_[period_ms] = priority;
  if (!new_period || !running_.load()) return;
  startRoutineLocked(static_cast<std::uint8_t>(threads_.size()), period_ms, priorities_[period_ms]);
}

void ServiceWorker::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  stopEvent_ = ::eventfd(0, EFD_CLOEXEC);
  running_.store(true);
  for (const auto& [period, list] : routines_)
    startRoutineLocked(static_cast<std::uint8_t>(threads_.size()), period, priorities_[period]);
}

bool ServiceWorker::startRoutine(std::uint8_t index, std::uint16_t period_ms, std::uint16_t priority) {
  std::lock_guard<std::mutex> lock(mutex_);
  return startRoutineLocked(index, period_ms, priority);
}

bool ServiceWorker::startRoutineLocked(std::uint8_t, std::uint16_t period_ms, std::uint16_t priority) {
  // On the device the index is the pulse code that tells this period's timer
  // apart on a shared channel; here each period has a timer of its own.
  if (threads_.size() >= kMaxPeriods) {
    LOG("Error: ", "Routine ", period_ms, " ms: no pulse code left for a new period, its routines will not run");
    return false;
  }
  if (stopEvent_ < 0) {
    LOG("Error: ", "Routine ", period_ms, " ms: channel create failure");
    return false;
  }
  int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (timer < 0) {
    LOG("Error: ", "Routine ", period_ms, " ms: timer create failure");
    return false;
  }
  auto& list = routines_[period_ms];
  if (!list) list = std::make_shared<RoutineList>();
  RoutineThread record;
  record.period = period_ms;
  record.timer = timer;
  record.thread = std::thread(&ServiceWorker::runPeriod, this, period_ms, priority, timer, list);
  threads_.push_back(std::move(record));
  return true;
}

void ServiceWorker::runPeriod(std::uint16_t period_ms, std::uint16_t priority, int timer,
                              std::shared_ptr<RoutineList> list) {
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetenv(FE_DFL_ENV);
  const bool critical = priority > 10;
  if (stopped_within(stopEvent_, critical ? kCriticalDelayMs : kBackgroundDelayMs)) return;
  mio::io_privileges();
  const std::string name = "routine_" + std::to_string(period_ms);
  const threads::Id self = threads::current_id();
  threads::set_name(self, name);
  // The device runs each cycle at the priority of the pulse that wakes it.
  threads::set_priority(self, priority);

  itimerspec spec{};
  spec.it_value.tv_sec = period_ms / 1000;
  spec.it_value.tv_nsec = static_cast<long>(period_ms % 1000) * 1000000L;
  spec.it_interval = spec.it_value;
  if (::timerfd_settime(timer, 0, &spec, nullptr) == -1) {
    LOG("Error: ", "Routine ", period_ms, " ms: timer settime failure");
    return;
  }
  xtime::now(xtime::cached_ns);
  // Once: the thread stays in its partition, and joining costs scheduler
  // calls that a 1 ms period would pay a thousand times a second.
  aps::join_partition(critical ? "critical" : "background");

  // One blocking read per cycle, like the device's receive of its pulse. A
  // halt clears the running flag and then expires the timer; a halt that
  // came before the timer was armed above is seen by the test of the flag.
  while (running_.load()) {
    // Expirations missed during a long cycle are not made up: the device's
    // timer keeps one pending pulse, so the next cycle simply starts at once.
    std::uint64_t expirations = 0;
    if (::read(timer, &expirations, sizeof expirations) != sizeof expirations) continue;
    if (!running_.load()) break;
    xtime::now(xtime::cached_ns);
    auto routines = list->snapshot();
    try {
      for (const Routine& routine : *routines) routine();
    } catch (const std::exception& e) {
      LOG("Error: ", "[", name, "] catch exeption ", e.what());
    } catch (...) {
      LOG("Error: ", "[", name, "] catch exeption");
    }
    sched_yield();
  }
}

bool ServiceWorker::halt() {
  std::vector<RoutineThread> stopping;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.store(false);
    if (stopEvent_ >= 0) {
      std::uint64_t one = 1;
      if (::write(stopEvent_, &one, sizeof one) != sizeof one) LOG("Error: ", logging::errno_text(), " routine stop");
    }
    stopping.swap(threads_);
  }
  for (auto& record : stopping) expire_now(record.timer);
  for (auto& record : stopping) {
    // A routine that stops its own worker cannot wait for its own thread.
    if (record.thread.get_id() == std::this_thread::get_id()) record.thread.detach();
    if (record.thread.joinable()) record.thread.join();
    ::close(record.timer);
  }
  return !stopping.empty();
}

void ServiceWorker::stop0() {
  halt();
  Component::stop0();
}

std::map<std::uint16_t, std::uint16_t> ServiceWorker::periodPriorities() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return priorities_;
}

std::vector<std::uint16_t> ServiceWorker::runningPeriods() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint16_t> periods;
  for (const auto& record : threads_) periods.push_back(record.period);
  return periods;
}
