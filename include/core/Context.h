#pragma once
// An execution context: one worker thread serving its own event loop. Work is
// posted to `ioContext()` (and its timers armed there) from any thread; the
// handlers run on the context's thread one at a time, in posting order.
//
// Life of the thread:
//  - runContext starts it; before that, posted work waits in the loop.
//  - setEnabled(false) stops the loop after the current handler and parks the
//    thread; work posted meanwhile waits; setEnabled(true) resumes it.
//  - stop makes the thread leave after the current handler (a parked thread
//    is woken) and run onThreadExit; join waits for it. A stopped context is
//    never started again by a restart.
//  - restart (soft reset) gives the loop fresh work and clears its stopped
//    state; the thread is not touched.
//  - detachAndRestart (hard reset) abandons the thread, which may be stuck in
//    a handler, and serves the same loop from a fresh thread. The abandoned
//    thread leaves as soon as its current handler returns: it never serves
//    the loop beside its replacement. The fresh thread records its own id, so
//    naming, priority and the thread id address the live thread.
//
// An exception escaping a handler is logged ("Error: [<thread name>] " and its
// diagnostic text) and the loop goes on with the next handler. A context that
// is not network-facing also asks the application for a device reset
// (Application::postCommand("reset")), at most once per 10 s; a
// network-facing one (a server whose handlers answer outside requests) does
// not, so that a bad request cannot reset the instrument.
//
// A class that overrides the thread hooks stops and joins the context in its
// own destructor, while its hooks can still run.

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "std/StringView.h"

class Context {
 public:
  Context();
  virtual ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // --- virtual operations -----------------------------------------------------
  virtual void stop();
  virtual void detachAndRestart();
  virtual void join();
  // On the context thread, when it starts and when it leaves its loop. Both
  // refresh the cached clock.
  virtual void onThreadEnter();
  virtual void onThreadExit();

  // Starts the thread; nothing while a thread is already running.
  void runContext();
  void restart();
  // Throws std::system_error when the mutex cannot be locked.
  void setEnabled(bool enabled);
  bool isEnabled() const;

  boost::asio::io_context& ioContext() { return io_; }
  bool isRunning() const { return running_.load(); }
  // The kernel id of the serving thread; 0 before it starts.
  std::uint64_t threadId() const { return threadId_.load(); }

  // Names the serving thread (cut to 89 characters).
  void setThreadName(StringView name);
  // The full name of the serving thread; empty before it starts.
  std::string getThreadName() const;
  // Device priority (1 to 255) of the serving thread; false when refused.
  bool setThreadPriority(int priority);
  // The serving thread's current device priority; -1 when it cannot be read.
  int threadPriority() const;
  static void yield();

  // Network-facing contexts log handler exceptions without resetting the device.
  void setNetworkFacing(bool network_facing) { networkFacing_.store(network_facing); }
  bool isNetworkFacing() const { return networkFacing_.load(); }

  // The least time between two resets asked for by one context.
  static constexpr std::chrono::seconds kResetInterval{10};

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  void startThread();
  void serve(std::uint64_t generation);
  bool isCurrent(std::uint64_t generation) const { return generation_.load() == generation; }
  void waitForAbandoned();
  void onHandlerException();

  boost::asio::io_context io_;
  // Guards enabled_, the work guard and the moments at which the loop's
  // stopped state changes, so that enabling, disabling, resets and the
  // thread's loop entry see one order.
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::optional<WorkGuard> guard_;
  bool enabled_ = true;
  std::atomic<bool> running_{true};
  // Set by stop (not by the stop inside a hard reset): the context is done.
  std::atomic<bool> halted_{false};
  std::atomic<bool> networkFacing_{false};
  std::atomic<std::uint64_t> threadId_{0};

  // Guards the thread handle across start, hard reset and join.
  std::mutex threadMutex_;
  std::thread thread_;
  // Each thread serves while the generation it was started with is current;
  // a hard reset moves it on, which is how the abandoned thread knows to go.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<int> abandonedAlive_{0};

  std::mutex resetMutex_;
  std::optional<std::chrono::steady_clock::time_point> lastReset_;
};
