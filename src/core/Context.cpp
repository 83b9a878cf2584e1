#include "core/Context.h"

#include <sched.h>

#include <cfenv>

#include "core/Application.h"
#include "std/aps.h"
#include "std/logging.h"
#include "std/mio.h"
#include "std/platform/threads.h"
#include "std/xtime.h"

namespace {

// The stop that a hard reset makes runs the derived class's stop, which
// cannot tell it apart by its arguments: this marks it, on the resetting
// thread, so that it does not end the context for good.
thread_local bool stopping_for_restart = false;

// How long a fresh thread gives an abandoned one that was idle to notice that
// it is no longer the context's thread. A thread stuck in a handler does not
// notice in time; it does not need to, since it only looks for more work
// after its handler returns, and then it leaves.
constexpr auto kAbandonedGrace = std::chrono::milliseconds(200);

}  // namespace

Context::Context() : guard_(boost::asio::make_work_guard(io_)) {}

Context::~Context() {
  Context::stop();
  join();
  // An abandoned thread still inside one of this loop's handlers must be out
  // of it before the loop goes away.
  while (abandonedAlive_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard<std::mutex> lock(mutex_);
  guard_.reset();
}

// --- control ------------------------------------------------------------------------

void Context::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  running_.store(false);
  if (!stopping_for_restart) halted_.store(true);
  if (!io_.stopped()) {
    guard_.reset();
    io_.stop();
  }
  condition_.notify_all();
}

void Context::detachAndRestart() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (halted_.load()) return;
  {
    std::lock_guard<std::mutex> state(mutex_);
    generation_.fetch_add(1);
  }
  if (thread_.joinable()) {
    abandonedAlive_.fetch_add(1);
    thread_.detach();
  }
  stopping_for_restart = true;
  stop();
  stopping_for_restart = false;
  startThread();
}

void Context::join() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return;
  // A handler that stops its own context cannot wait for itself.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return;
  }
  thread.join();
}

void Context::runContext() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable()) return;
  startThread();
}

void Context::startThread() {
  thread_ = std::thread(&Context::serve, this, generation_.load());
}

void Context::restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  guard_.emplace(io_.get_executor());
  // A parked or leaving thread clears the stopped state itself when it serves
  // again; clearing it now would let it run handlers while disabled.
  if (enabled_ && running_.load()) io_.restart();
}

void Context::setEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
  condition_.notify_all();
  if (!enabled && !io_.stopped()) {
    guard_.reset();
    io_.stop();
  }
}

bool Context::isEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

// --- thread ---------------------------------------------------------------------------

void Context::onThreadEnter() { xtime::now(xtime::cached_ns); }

void Context::onThreadExit() { xtime::now(xtime::cached_ns); }

void Context::setThreadName(StringView name) {
  if (std::uint64_t tid = threadId()) threads::set_name(tid, name);
}

std::string Context::getThreadName() const {
  std::uint64_t tid = threadId();
  return tid ? threads::name(tid) : std::string();
}

bool Context::setThreadPriority(int priority) {
  std::uint64_t tid = threadId();
  return tid != 0 && threads::set_priority(tid, priority);
}

int Context::threadPriority() const {
  std::uint64_t tid = threadId();
  return tid ? threads::priority(tid) : -1;
}

void Context::yield() { sched_yield(); }

void Context::waitForAbandoned() {
  auto until = std::chrono::steady_clock::now() + kAbandonedGrace;
  while (abandonedAlive_.load() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Context::serve(std::uint64_t generation) {
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetenv(FE_DFL_ENV);
  const threads::Id self = threads::current_id();
  threads::set_name(self, "context");
  aps::join_partition("background");
  mio::io_privileges();
  bool abandoned = false;
  {
    // A thread abandoned before it got here must not take the id or the
    // running flag of its replacement.
    std::lock_guard<std::mutex> lock(mutex_);
    if (isCurrent(generation)) {
      threadId_.store(self);
      if (!halted_.load()) running_.store(true);
    } else {
      abandoned = true;
    }
  }
  if (!abandoned) {
    waitForAbandoned();
    onThreadEnter();
  }

  while (!abandoned && running_.load()) {
    if (!isCurrent(generation)) {
      abandoned = true;
      break;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      condition_.wait(lock, [&] { return enabled_ || !running_.load() || !isCurrent(generation); });
      if (!running_.load() || !isCurrent(generation)) continue;
      guard_.emplace(io_.get_executor());
      io_.restart();
    }
    xtime::now(xtime::cached_ns);
    try {
      // One handler at a time, so that a thread abandoned while stuck in one
      // finds out before it takes another.
      while (running_.load() && isCurrent(generation)) {
        if (io_.run_one() == 0) break;  // stopped
      }
    } catch (...) {
      onHandlerException();
    }
  }
  if (abandoned || !isCurrent(generation)) {
    // The context belongs to another thread now and may be destroyed as soon
    // as this count drops: nothing of it is touched after.
    abandonedAlive_.fetch_sub(1);
    return;
  }
  onThreadExit();
}

void Context::onHandlerException() {
  LOG("Error: ", "[", getThreadName(), "] ", logging::exception_text());
  if (isNetworkFacing()) return;
  // One failing handler would otherwise flood the application with resets
  // while the first one is still being carried out.
  {
    std::lock_guard<std::mutex> lock(resetMutex_);
    auto now = std::chrono::steady_clock::now();
    if (lastReset_ && now - *lastReset_ < kResetInterval) return;
    lastReset_ = now;
  }
  Application::postCommand("reset");
}
