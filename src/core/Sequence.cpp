#include "core/Sequence.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <utility>

struct Sequence::Await {
  std::function<bool()> condition;
  std::function<int(bool)> result;
  std::uint32_t remaining;
  std::uint32_t period;
};

Sequence::Sequence() : life_(std::make_shared<Sequence*>(this)) {}

Sequence::Sequence(boost::asio::io_context& io) : Sequence() { attach(io); }

Sequence::Sequence(Sequence&& other) noexcept
    : io_(other.io_),
      strand_(std::move(other.strand_)),
      timer_(std::move(other.timer_)),
      tasks_(std::move(other.tasks_)),
      index_(other.index_.load()),
      life_(std::make_shared<Sequence*>(this)) {
  other.io_ = nullptr;
  other.tasks_.clear();
  other.running_.store(false);
  // Handlers queued for the moved-from sequence must not reach either object.
  other.life_ = std::make_shared<Sequence*>(&other);
  other.run_.fetch_add(1);
}

Sequence& Sequence::operator=(Sequence&& other) noexcept {
  if (this == &other) return *this;
  release();
  io_ = other.io_;
  strand_ = std::move(other.strand_);
  timer_ = std::move(other.timer_);
  tasks_ = std::move(other.tasks_);
  index_.store(other.index_.load());
  running_.store(false);
  run_.fetch_add(1);
  life_ = std::make_shared<Sequence*>(this);
  other.io_ = nullptr;
  other.tasks_.clear();
  other.running_.store(false);
  other.life_ = std::make_shared<Sequence*>(&other);
  other.run_.fetch_add(1);
  return *this;
}

Sequence::~Sequence() { release(); }

void Sequence::release() {
  life_.reset();
  tasks_.clear();
  timer_.reset();  // cancels a pending wait; its completion finds the sequence gone
  strand_.reset();
  io_ = nullptr;
}

void Sequence::attach(boost::asio::io_context& io) {
  timer_.reset();
  strand_.reset();
  io_ = &io;
  strand_ = std::make_unique<boost::asio::strand<boost::asio::io_context::executor_type>>(
      boost::asio::make_strand(io));
  timer_ = std::make_unique<boost::asio::steady_timer>(io);
}

template <class F>
void Sequence::postOnStrand(F&& handler) {
  if (!strand_) return;
  boost::asio::post(*strand_, std::forward<F>(handler));
}

void Sequence::advance(const std::weak_ptr<Sequence*>& life, std::uint64_t run, int n) {
  auto alive = life.lock();
  if (!alive) return;
  Sequence* self = *alive;
  if (!self->isCurrent(run)) return;
  self->next(n);
}

void Sequence::next(int& n) {
  if (n != 0) index_.fetch_add(static_cast<std::uint32_t>(n));
  runNext();
}

void Sequence::runNext() {
  if (!running_.load() || !strand_) return;
  const std::uint64_t run = run_.load();
  const std::uint32_t index = index_.load();
  std::weak_ptr<Sequence*> life = life_;
  Task task;
  {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    if (index < tasks_.size()) task = tasks_[index];
  }
  if (task) {
    postOnStrand([life, run, task = std::move(task)]() {
      auto alive = life.lock();
      if (!alive || !(*alive)->isCurrent(run)) return;
      task(run);
    });
  } else {
    postOnStrand([life, run]() {
      auto alive = life.lock();
      if (!alive || !(*alive)->isCurrent(run)) return;
      (*alive)->onComplete();
    });
  }
}

bool Sequence::hasNext() const {
  std::lock_guard<std::mutex> lock(tasksMutex_);
  return index_.load() < tasks_.size();
}

std::size_t Sequence::size() const {
  std::lock_guard<std::mutex> lock(tasksMutex_);
  return tasks_.size();
}

void Sequence::onComplete() { running_.store(false); }

void Sequence::clear() {
  if (running_.load()) return;
  index_.store(0);
  std::lock_guard<std::mutex> lock(tasksMutex_);
  tasks_.clear();
}

void Sequence::start() {
  // Only one caller wins the change to running; the others leave at once.
  if (running_.load()) return;
  clear();
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) return;
  const std::uint64_t run = run_.fetch_add(1) + 1;
  queueSequence();
  if (!strand_) return;
  std::weak_ptr<Sequence*> life = life_;
  postOnStrand([life, run]() {
    auto alive = life.lock();
    // A start handler of a run that was stopped before it came shows nothing.
    if (!alive || !(*alive)->isCurrent(run)) return;
    (*alive)->onBegin();
    (*alive)->runNext();
  });
}

void Sequence::stop() {
  bool expected = true;
  if (!running_.compare_exchange_strong(expected, false)) return;
  run_.fetch_add(1);
  // The timer belongs to the strand's thread; a pending wait ends there.
  std::weak_ptr<Sequence*> life = life_;
  postOnStrand([life]() {
    auto alive = life.lock();
    if (alive && (*alive)->timer_) (*alive)->timer_->cancel();
  });
  clear();
}

void Sequence::emplaceBackTask(std::function<void()> task) {
  std::weak_ptr<Sequence*> life = life_;
  std::lock_guard<std::mutex> lock(tasksMutex_);
  tasks_.emplace_back([life, task = std::move(task)](std::uint64_t run) {
    task();
    advance(life, run, 1);
  });
}

void Sequence::emplaceBackTask(std::function<void(Continuation)> task) {
  std::weak_ptr<Sequence*> life = life_;
  std::lock_guard<std::mutex> lock(tasksMutex_);
  tasks_.emplace_back([life, task = std::move(task)](std::uint64_t run) {
    task([life, run](int n) { advance(life, run, n); });
  });
}

void Sequence::addWait(std::uint32_t ms) {
  std::weak_ptr<Sequence*> life = life_;
  std::lock_guard<std::mutex> lock(tasksMutex_);
  tasks_.emplace_back([life, ms](std::uint64_t run) {
    auto alive = life.lock();
    if (!alive) return;
    Sequence* self = *alive;
    if (!self->timer_) {
      advance(life, run, 1);
      return;
    }
    self->timer_->expires_after(std::chrono::milliseconds(ms));
    self->timer_->async_wait(boost::asio::bind_executor(
        *self->strand_, [life, run](const boost::system::error_code& error) {
          // A cancelled wait runs again while its run goes on; after a stop
          // the run is no longer current and nothing happens.
          advance(life, run, error ? 0 : 1);
        }));
  });
}

void Sequence::addAwait(std::function<bool()> condition, std::function<int(bool)> result,
                        std::uint32_t timeout_ms, std::uint32_t period_ms) {
  std::weak_ptr<Sequence*> life = life_;
  auto proto = std::make_shared<const Await>(Await{std::move(condition), std::move(result), timeout_ms, period_ms});
  std::lock_guard<std::mutex> lock(tasksMutex_);
  tasks_.emplace_back([life, proto](std::uint64_t run) {
    auto alive = life.lock();
    if (!alive) return;
    (*alive)->awaitStep(std::make_shared<Await>(*proto), run);
  });
}

void Sequence::addAwait(std::function<bool()> condition, std::uint32_t timeout_ms, std::uint32_t period_ms) {
  addAwait(std::move(condition), [](bool) { return 1; }, timeout_ms, period_ms);
}

void Sequence::awaitStep(std::shared_ptr<Await> await, std::uint64_t run) {
  std::weak_ptr<Sequence*> life = life_;
  if (await->condition()) {
    advance(life, run, await->result(true));
    return;
  }
  if (timer_ && await->remaining != 0 && await->remaining >= await->period) {
    timer_->expires_after(std::chrono::milliseconds(await->period));
    timer_->async_wait(boost::asio::bind_executor(
        *strand_, [life, run, await](const boost::system::error_code& error) {
          auto alive = life.lock();
          if (!alive) return;
          if (error) {
            // Cancelled (a stop): the result function still learns the outcome.
            advance(life, run, await->result(false));
            return;
          }
          // A stopped run tests nothing more.
          if (!(*alive)->isCurrent(run)) {
            advance(life, run, await->result(false));
            return;
          }
          await->remaining -= await->period;
          (*alive)->awaitStep(await, run);
        }));
    return;
  }
  advance(life, run, await->result(false));
}
