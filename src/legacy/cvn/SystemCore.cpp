/*
 * Runs a loaded system against simulated instruments. Loading turns a system file into hardware
 * entries, each bound to an instrument and to the loop controller that serves it. Every started
 * controller has its own thread, which repeatedly copies its subscriptions under the mutex and
 * then delivers status, events and records without it. Deliveries need both a started system and a
 * started loop, in either order. Stopping cancels the subscriptions and ends the loop threads, so
 * both must be set up again afterwards. A separate thread runs posted jobs one after another.
 */
#include "SystemCore.h"

#include <algorithm>

#include "legacy/cvn/HardwareModels.h"
#include "legacy/cvn/SystemFile.h"
#include "sim/legacy/LegacyBench.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/platform/threads.h"

namespace CVN_Controls32 {

// Does not own the host: it points into the core that loaded last, and is null when that core's
// file has no rpc_host element.
CVNRPCHost* thisDevice_RPCHost = nullptr;

namespace detail {

namespace {

// The longest a loop's thread sleeps, so that a link that drops or comes
// back shows in the link flag soon.
constexpr auto kLoopIdle = std::chrono::milliseconds(10);
// A loop that fell behind sends at most this many acquisitions of a record
// at once and skips the rest.
constexpr std::uint64_t kCatchUp = 100;

}  // namespace

// The thread starts in the body, when the queue, its mutex and its condition variable already
// exist.
SystemCore::SystemCore(std::shared_ptr<sim::LegacyBench> bench) : bench_(std::move(bench)) {
  completions_ = std::thread([this] { runCompletions(); });
}

// The loop threads end first, then the completion thread. Jobs still queued at that point are run
// before the join returns, because runCompletions leaves only on an empty queue.
SystemCore::~SystemCore() {
  clear();
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    jobs_stopping_ = true;
  }
  jobs_wake_.notify_all();
  if (completions_.joinable()) completions_.join();
}

void SystemCore::logCall(std::string call) { bench_->logCall(std::move(call)); }

// Answers 1 on success and 0 on failure. The file is read, parsed and turned into hardware before
// the present system is touched, so a failed load leaves that system running. After a successful
// load the system is stopped and needs start() again.
int SystemCore::load(const char* path) {
  const std::string device_path = path ? path : "";
  logCall("CVNSystem.LoadSystem(" + device_path + ")");
  if (bench_->faults().take("LoadSystem")) return 0;
  const std::string host = device_path.empty() ? std::string() : device::confined(device_path);
  std::string text;
  if (host.empty() || !filesystem::read_file(host, text)) {
    LOG("Error: legacy system file ", device_path, " cannot be read");
    return 0;
  }
  std::string error;
  auto file = SystemFile::parse(text, error);
  if (!file) {
    LOG("Error: legacy system file ", device_path, ": ", error);
    return 0;
  }
  std::vector<std::unique_ptr<CVNHardware>> made;
  for (const auto& entry : file->entries) {
    auto hardware = makeHardware(entry);
    if (!hardware) {
      LOG("Error: legacy system file ", device_path, ": the model ", entry.model, " of ", entry.deviceName,
          " is of another kind");
      return 0;
    }
    made.push_back(std::move(hardware));
  }

  // A system loaded before is stopped and its entries go out of service.
  stop();
  // Taken only after stop() has returned, since stop() locks the same non-recursive mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& hardware : hardware_) {
    // Replaced entries are kept, not deleted, so pointers that callers still hold stay valid until
    // clear(). The flag makes startLoop and subscribe refuse them.
    hardware->retired_ = true;
    retired_.push_back(std::move(hardware));
  }
  hardware_.clear();
  loops_.clear();
  if (rpc_host_) {
    rpc_host_->retired_ = true;
    retired_hosts_.push_back(std::move(rpc_host_));
  }
  // Controllers are collected in a pass of their own, so that every entry can look up its loop by
  // name in the next one. A controller finds itself there, as the file reader names it as its own
  // loop.
  std::map<std::string, CVNLoopController*> by_name;
  for (auto& hardware : made) {
    if (auto* loop = dynamic_cast<CVNLoopController*>(hardware.get())) {
      loops_.push_back(loop);
      by_name[loop->deviceName()] = loop;
    }
  }
  for (auto& hardware : made) {
    bind(*hardware, by_name.at(hardware->loopName()));
    hardware_.push_back(std::move(hardware));
  }
  if (file->rpcHost) {
    rpc_host_ = std::make_unique<CVNRPCHost>();
    rpc_host_->core_ = weak_from_this();
  }
  thisDevice_RPCHost = rpc_host_.get();
  return 1;
}

// The entry gets only a weak reference to the core, because the core owns the entry and a strong
// one would keep both alive for good.
void SystemCore::bind(CVNHardware& hardware, CVNLoopController* loop) {
  hardware.instrument_ = bench_->instrument(hardware.deviceName());
  hardware.core_ = weak_from_this();
  hardware.loop_ = loop;
}

// Only opens the gate that passLoop checks; the threads come from startLoop. Answers false when
// nothing is loaded.
bool SystemCore::start() {
  logCall("CVNSystem.StartSystem()");
  if (bench_->faults().take("StartSystem")) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (hardware_.empty() && loops_.empty()) return false;
  started_ = true;
  return true;
}

// Subscriptions are cancelled before the threads are ended, so a pass under way skips those it has
// not reached yet. The mutex is released in between because a pass needs it to finish. The link
// flags are cleared last, when a joined thread can no longer set them.
void SystemCore::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
    cancelLocked([](const Subscription&) { return true; });
  }
  // Joining the threads waits for every callback under way.
  stopLoops();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& hardware : hardware_) hardware->linkStatus = 0;
}

// Frees the retired entries too, so all pointers given out by loops() and hardware() end here. The
// global host pointer is reset only if it is this core's, as another core may have set it since.
void SystemCore::clear() {
  stop();
  std::lock_guard<std::mutex> lock(mutex_);
  if (thisDevice_RPCHost && (thisDevice_RPCHost == rpc_host_.get())) thisDevice_RPCHost = nullptr;
  loops_.clear();
  hardware_.clear();
  retired_.clear();
  rpc_host_.reset();
  retired_hosts_.clear();
}

std::vector<CVNLoopController*> SystemCore::loops() {
  std::lock_guard<std::mutex> lock(mutex_);
  return loops_;
}

std::vector<CVNHardware*> SystemCore::hardware() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CVNHardware*> all;
  for (auto& hardware : hardware_) all.push_back(hardware.get());
  return all;
}

std::vector<CVNHardware*> SystemCore::cancelLocked(const std::function<bool(const Subscription&)>& match) {
  std::vector<CVNHardware*> targets;
  auto kept = std::remove_if(subscriptions_.begin(), subscriptions_.end(), [&](const auto& subscription) {
    if (!match(*subscription)) return false;
    // A pass may already hold its own shared pointer to this subscription, so removing it from the
    // list is not enough; the flag is what that pass checks.
    subscription->cancelled = true;
    if (std::find(targets.begin(), targets.end(), subscription->target) == targets.end())
      targets.push_back(subscription->target);
    return true;
  });
  subscriptions_.erase(kept, subscriptions_.end());
  return targets;
}

// Threads are moved out of the map under the mutex but joined without it, since a pass locks it
// too. All are told to stop before the first join, so they wind down side by side.
void SystemCore::stopLoops() {
  std::map<CVNLoopController*, std::unique_ptr<LoopThread>> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& [controller, loop] : threads) {
    {
      // Setting the flag under the loop's mutex keeps the change from falling between the thread's
      // check of it and its going to sleep.
      std::lock_guard<std::mutex> lock(loop->mutex);
      loop->stopping = true;
    }
    loop->wake.notify_all();
  }
  for (auto& [controller, loop] : threads) {
    // A callback that stops the system cannot wait for its own thread: that
    // thread ends by itself after the callback.
    if (loop->thread.get_id() == std::this_thread::get_id()) {
      {
        std::lock_guard<std::mutex> lock(loop->mutex);
        loop->detached = true;
      }
      loop->thread.detach();
      (void)loop.release();
    } else if (loop->thread.joinable()) {
      loop->thread.join();
    }
  }
}

// Starting a loop that already runs answers true and makes no second thread. The thread works on
// the LoopThread object itself, whose address stays the same when stopLoops moves its owner.
bool SystemCore::startLoop(CVNLoopController* controller) {
  logCall(controller->deviceName() + ".Start()");
  if (controller->retired_ || !controller->instrument_) return false;
  if (controller->instrument_->faults().take("Start")) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& loop = threads_[controller];
  if (loop) return true;
  loop = std::make_unique<LoopThread>();
  LoopThread* state = loop.get();
  loop->thread = std::thread([this, controller, state] { runLoop(controller, *state); });
  return true;
}

// Requests with a null, retired or unbound target are dropped silently. Status and millisecond
// streams are due at once, while period 1 counts from the present acquisition and so sends only
// later ones.
void SystemCore::subscribe(CVNDeviceG2* via, CVNHardware* target, int updateId, int period) {
  if (!target || via->retired_ || target->retired_ || !target->instrument_) return;
  auto subscription = std::make_shared<Subscription>();
  subscription->via = via;
  subscription->target = target;
  subscription->updateId = updateId;
  subscription->period = period;
  const auto now = Clock::now();
  subscription->due = now;
  subscription->acquisition = target->instrument_->acquisitions(now);
  LoopThread* loop = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stream asked for again replaces the earlier subscription.
    cancelLocked([&](const Subscription& s) { return s.via == via && s.target == target && s.updateId == updateId; });
    subscriptions_.push_back(subscription);
    if (auto it = threads_.find(target->loop_); it != threads_.end()) loop = it->second.get();
    if (loop) loop->wake.notify_all();
  }
}

void SystemCore::disconnect(CVNDeviceG2* device) {
  std::vector<CVNHardware*> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    targets = cancelLocked([device](const Subscription& s) { return s.via == device || s.target == device; });
  }
  device->detachSubscriber();
  // The waiting happens after the mutex is released: a callback under way may need that mutex, and
  // each side would then wait for the other.
  for (auto* target : targets) {
    if (target == device) continue;
    std::unique_lock<std::mutex> lock(target->subscriber_mutex_);
    target->waitIdle(lock);
  }
}

void SystemCore::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  jobs_wake_.notify_one();
}

void SystemCore::runCompletions() {
  threads::set_name(threads::current_id(), "cvn/completions");
  std::unique_lock<std::mutex> lock(jobs_mutex_);
  for (;;) {
    jobs_wake_.wait(lock, [this] { return jobs_stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, with every job run
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs run unlocked, so a job can itself post another one.
    lock.unlock();
    try {
      job();
    } catch (...) {
      LOG("Error: legacy library completion failed: ", logging::exception_text());
    }
    lock.lock();
  }
}

// Makes a pass, then sleeps until the time that pass answered, or until told to stop.
void SystemCore::runLoop(CVNLoopController* controller, LoopThread& loop) {
  threads::set_name(threads::current_id(), "cvn/" + controller->deviceName());
  for (;;) {
    const auto next = passLoop(controller);
    std::unique_lock<std::mutex> lock(loop.mutex);
    if (loop.wake.wait_until(lock, next, [&loop] { return loop.stopping; })) break;
  }
  // A thread detached by a stop from its own callback owns its state.
  bool detached = false;
  {
    std::lock_guard<std::mutex> lock(loop.mutex);
    detached = loop.detached;
  }
  // The lock's block is closed before this, because the mutex is part of the object being deleted.
  if (detached) delete &loop;
}

// Works on copies of the lists, so callbacks run without the mutex and may subscribe or
// disconnect. The answer is the earliest due time found, and never later than the idle limit of 10
// ms from the start of the pass.
Clock::time_point SystemCore::passLoop(CVNLoopController* controller) {
  const auto now = Clock::now();
  auto next = now + kLoopIdle;
  bool started = false;
  std::vector<CVNHardware*> members;
  std::vector<std::shared_ptr<Subscription>> subscriptions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started = started_;
    for (auto& hardware : hardware_)
      if (hardware->loop_ == controller) members.push_back(hardware.get());
    for (auto& subscription : subscriptions_)
      if (subscription->target->loop_ == controller) subscriptions.push_back(subscription);
  }
  for (auto* hardware : members)
    hardware->linkStatus = started && hardware->instrument_->linkUp() ? CVNHardware::kLinkUp : 0;
  if (!started) return next;

  for (auto& subscription : subscriptions) {
    CVNHardware* target = subscription->target;
    sim::LegacyInstrument& instrument = *target->instrument_;
    if (subscription->cancelled || !instrument.linkUp()) continue;
    const Subscription* key = subscription.get();
    try {
      if (subscription->updateId == kStatusUpdate) {
        if (now >= subscription->due) {
          const auto status = instrument.status();
          DeviceStatus words;
          words.loopFlags = static_cast<std::int32_t>(status.loopFlags);
          words.state = status.state;
          words.errorCode = status.errorCode;
          words.descriptionPresent = status.description.empty() ? 0 : 1;
          // Points into the local status, so the text is valid only during the callback.
          words.description = status.description.empty() ? nullptr : status.description.c_str();
          target->deliver(key, [&words](CVNApplication& application) { application.ProcessStatus(words); });
          // Counted from this pass and not from the old due time, so a late status is not followed
          // by a quicker one.
          subscription->due = now + kStatusPeriod;
        }
        // Events go out on each pass over a status subscription, not just when the 250 ms are up.
        for (const auto& message : instrument.takeEvents()) {
          DeviceEvent event;
          event.kind = message.kind;
          std::strncpy(event.text, message.text.c_str(), sizeof event.text - 1);
          target->deliver(key, [&event](CVNApplication& application) { application.ProcessDeviceEvent(&event); });
        }
        next = std::min(next, subscription->due);
        continue;
      }
      auto record = instrument.record(subscription->updateId);
      if (!record) continue;
      const int id = subscription->updateId;
      auto send = [&](CVNApplication& application) { target->deliverRecord(application, id, record->bytes); };
      // Period -1 sends on change, 1 sends per acquisition, and larger values are milliseconds.
      // Others, such as 0, send nothing.
      if (subscription->period == -1) {
        // The version is noted only after a successful delivery, so a record that was not
        // delivered is tried again on the next pass.
        if (record->version != subscription->version && target->deliver(key, send))
          subscription->version = record->version;
      } else if (subscription->period == 1) {
        const auto acquired = instrument.acquisitions(now);
        // With 40 sent and 43 acquired, the present record goes out three times. With 0 sent and
        // 250 acquired, it goes out 100 times, and the line after the loop then skips the other
        // 150.
        for (std::uint64_t sent = 0; subscription->acquisition < acquired && sent < kCatchUp; ++sent) {
          target->deliver(key, send);
          ++subscription->acquisition;
        }
        subscription->acquisition = std::max(subscription->acquisition, acquired);
        next = std::min(next, instrument.acquisitionEnd(acquired + 1));
      } else if (subscription->period > 1) {
        const auto period = std::chrono::milliseconds(subscription->period);
        if (now >= subscription->due) {
          target->deliver(key, send);
          // Adding the period keeps the original rhythm: with 100 ms, due at 1000 and sent at
          // 1003, the next is 1100. If sent only at 1250, 1100 has passed too, so the next is 1350
          // and the missed ones are dropped.
          subscription->due += period;
          if (subscription->due <= now) subscription->due = now + period;
        }
        next = std::min(next, subscription->due);
      }
    } catch (...) {
      LOG("Error: legacy device callback of ", target->deviceName(), " failed: ", logging::exception_text());
    }
  }
  return next;
}

}  // namespace detail
}  // namespace CVN_Controls32
