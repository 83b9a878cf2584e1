#pragma once
// An ordered list of tasks run one after another on an event loop without
// blocking it: plain functions, functions that hand on a continuation, waits
// and awaits of a polled condition. Every task, timer completion and the
// begin/complete notifications of one sequence run through one strand, so
// they never overlap whatever number of threads runs the loop.
//
// Runs have an identity. Each start and each stop opens a new one, and every
// continuation, timer completion and posted handler carries the run it
// belongs to: a late completion of a stopped run (a cancelled wait, a
// continuation called from a device callback after a stop) never moves the
// index or runs a task of a newer run. An await cancelled by a stop still
// calls its result function, once, with false.
//
// start, stop and clear may be called from any thread. Tasks are appended
// while the sequence is idle, from queueSequence, or from a task on the
// strand. The owner destroys a sequence only once its event loop runs no
// more of its handlers; handlers that are still queued then do nothing.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class Sequence {
 public:
  using Continuation = std::function<void(int)>;

  Sequence();
  explicit Sequence(boost::asio::io_context& io);
  Sequence(Sequence&& other) noexcept;
  Sequence& operator=(Sequence&& other) noexcept;
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;
  // Not virtual: an owner deriving from Sequence destroys it through its own type.
  ~Sequence();

  // --- virtual operations -----------------------------------------------------
  // Called by start after the reset, so that the owner appends this run's tasks.
  virtual void queueSequence() {}
  // On the strand when a run begins.
  virtual void onBegin() {}
  // Adds n to the index (wrapping) and runs the task there.
  virtual void next(int& n);
  // On the strand after the last task: the run is over.
  virtual void onComplete();
  // When idle: index 0, task list emptied.
  virtual void clear();
  virtual void start();
  virtual void stop();

  // Creates a strand and a timer on the loop, releasing those held before (a
  // pending wait is cancelled).
  void attach(boost::asio::io_context& io);
  bool isAttached() const { return io_ != nullptr; }

  // A plain function; the sequence goes on with the following task.
  void emplaceBackTask(std::function<void()> task);
  // A function handed a continuation; each call of the continuation with a
  // step n (at once or later, from any thread) performs next(n).
  void emplaceBackTask(std::function<void(Continuation)> task);
  void addWait(std::uint32_t ms);
  // Tests the condition at once and then every period until it holds or the
  // time-out is spent; then next(result(held)).
  void addAwait(std::function<bool()> condition, std::function<int(bool)> result,
                std::uint32_t timeout_ms, std::uint32_t period_ms);
  // The same, going on with the following task either way.
  void addAwait(std::function<bool()> condition, std::uint32_t timeout_ms, std::uint32_t period_ms);

  void runNext();
  bool hasNext() const;
  bool running() const { return running_.load(); }
  std::uint32_t index() const { return index_.load(); }
  std::size_t size() const;

 private:
  using Task = std::function<void(std::uint64_t run)>;
  using Life = std::shared_ptr<Sequence*>;
  struct Await;

  // next(n) when the run is still the current one and the sequence alive.
  static void advance(const std::weak_ptr<Sequence*>& life, std::uint64_t run, int n);
  bool isCurrent(std::uint64_t run) const { return run_.load() == run && running_.load(); }
  void awaitStep(std::shared_ptr<Await> await, std::uint64_t run);
  void release();
  template <class F>
  void postOnStrand(F&& handler);

  boost::asio::io_context* io_ = nullptr;
  std::unique_ptr<boost::asio::strand<boost::asio::io_context::executor_type>> strand_;
  std::unique_ptr<boost::asio::steady_timer> timer_;
  // The task list is filled by the owner's thread and read on the strand.
  mutable std::mutex tasksMutex_;
  std::vector<Task> tasks_;
  std::atomic<std::uint32_t> index_{0};
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> run_{0};
  // Handlers hold a weak reference: those still queued when the sequence is
  // destroyed or moved from find it gone and do nothing.
  Life life_;
};
