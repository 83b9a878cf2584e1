#pragma once
// A legacy device system on its simulated instruments, in a device root and
// a machine of the test's own, with a model class whose record callbacks a
// recording application receives.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Event.h"
#include "core/Component.h"
#include "core/TimerIO.h"
#include "legacy/LegacyDevice.h"
#include "legacy/cvn/CVNSystem.h"
#include "legacy/cvn/HardwareModels.h"
#include "sim/Machine.h"
#include "sim/legacy/LegacyBench.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace legacy_test {

using namespace CVN_Controls32;
using Clock = std::chrono::steady_clock;

// Records every callback it receives, with its time and thread.
class Recorder : public CVNApplication {
 public:
  struct Status {
    DeviceStatus words;
    std::string description;
    Clock::time_point at;
  };
  struct Arrival {
    std::vector<std::uint8_t> bytes;
    Clock::time_point at;
  };

  int ProcessStatus(DeviceStatus status) override {
    enter();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      statuses_.push_back(Status{status, status.description ? status.description : "", Clock::now()});
      threads_.insert(std::this_thread::get_id());
    }
    leave();
    return 1;
  }
  int ProcessDeviceEvent(DeviceEvent* event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(event->kind, event->text);
    return 1;
  }
  int ProcessRecord(int id, const std::vector<std::uint8_t>& bytes) {
    enter();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records_[id].push_back(Arrival{bytes, Clock::now()});
      threads_.insert(std::this_thread::get_id());
    }
    leave();
    return 1;
  }

  std::vector<Status> statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  std::vector<Arrival> records(int id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(id);
    return it == records_.end() ? std::vector<Arrival>{} : it->second;
  }
  std::size_t recordCount(int id) const { return records(id).size(); }
  std::vector<std::pair<int, std::string>> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::set<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  int calls() const { return calls_.load(); }
  // A callback under way right now.
  bool inside() const { return inside_.load() > 0; }
  // Every callback takes this long from now on.
  void setCallbackTime(std::chrono::milliseconds time) { callback_time_ = time.count(); }

 private:
  void enter() {
    ++inside_;
    ++calls_;
    if (auto ms = callback_time_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  void leave() { --inside_; }

  mutable std::mutex mutex_;
  std::vector<Status> statuses_;
  std::map<int, std::vector<Arrival>> records_;
  std::vector<std::pair<int, std::string>> events_;
  std::set<std::thread::id> threads_;
  std::atomic<int> calls_{0};
  std::atomic<int> inside_{0};
  std::atomic<long> callback_time_{0};
};

// A model whose update ids 200 to 209 are record kinds, delivered to a
// Recorder.
class RecordingDevice : public CVNDeviceG2 {
 public:
  using CVNDeviceG2::CVNDeviceG2;

 protected:
  int deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) override {
    auto* recorder = dynamic_cast<Recorder*>(&application);
    if (!recorder || updateId < 200 || updateId > 209) return -1;
    return recorder->ProcessRecord(updateId, record);
  }
};

// Makes an application the subscriber of a hardware entry for the life of
// the scope: declared after the application, it releases it first, so that
// no callback reaches an application that is gone.
class ScopedSubscriber {
 public:
  ScopedSubscriber(CVNHardware* hardware, CVNApplication* application) : hardware_(hardware) {
    hardware_->setApplicationSubscriber(application);
  }
  ~ScopedSubscriber() { hardware_->setApplicationSubscriber(nullptr); }
  ScopedSubscriber(const ScopedSubscriber&) = delete;
  ScopedSubscriber& operator=(const ScopedSubscriber&) = delete;

 private:
  CVNHardware* hardware_;
};

inline const char* kStandardSystem = R"(<?xml version="1.0"?>
<cvn_system>
  <rpc_host/>
  <loop_controller name="loop" model="TEST-LOOP">
    <device name="alpha" model="TEST-RECORDS"/>
    <device name="beta" model="TEST-RECORDS"/>
    <board name="alpha/boards/card" model="TEST-BOARD"/>
  </loop_controller>
  <loop_controller name="second" model="TEST-LOOP">
    <device name="gamma" model="TEST-RECORDS" skip="0x10"/>
  </loop_controller>
</cvn_system>
)";

class LegacyFixture : public ::testing::Test {
  static std::atomic<std::int64_t>& manualNs() {
    static std::atomic<std::int64_t> ns{1'000'000'000};
    return ns;
  }
  static std::int64_t manualClock() { return manualNs().load(); }

 protected:
  static constexpr const char* kPath = "/root/config/legacy_system.xml";

  // Writes the system file and loads it.
  int load(const std::string& xml) {
    root.write(kPath, xml);
    return system->LoadSystem(kPath);
  }
  // The standard system loaded, its loops and itself started.
  void startStandard() {
    ASSERT_NE(load(kStandardSystem), 0);
    for (auto* loop : system->GetLoops()) ASSERT_TRUE(loop->Start());
    ASSERT_TRUE(system->StartSystem());
  }
  CVNHardware* hardware(const std::string& name) {
    for (auto* entry : system->GetAllHardware())
      if (entry->deviceName() == name) return entry;
    return nullptr;
  }
  CVNDeviceG2* device(const std::string& name) { return dynamic_cast<CVNDeviceG2*>(hardware(name)); }
  std::shared_ptr<sim::LegacyInstrument> instrument(const std::string& name) { return bench->instrument(name); }
  // How often the simulated instruments logged `call`.
  std::size_t countCalls(const std::string& call) {
    auto calls = bench->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }
  // Everything posted to the node's process context so far has run.
  static void drain(LegacyDevice& node) {
    std::promise<void> done;
    auto future = done.get_future();
    node.postProcess([&] { done.set_value(); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  // The timers' clock, moved by hand where the watchdog and the reconnection
  // are timed; a fixture's TearDown puts `saved_clock_` back.
  void useManualClock() {
    manualNs().store(1'000'000'000);
    saved_clock_ = TimerIO::clock.exchange(&manualClock);
  }
  static void advance(double seconds) { manualNs() += static_cast<std::int64_t>(seconds * 1e9); }
  // `steps` evaluations of `top`, each `step_s` of the manual clock later and
  // after fresh status callbacks of every node (each tickles its connection
  // watchdog): every node stays "ready" and green.
  void expectStayReady(Component& top, std::initializer_list<LegacyDevice*> nodes, int steps, double step_s) {
    std::vector<std::atomic<int>> tickles(nodes.size());
    std::vector<Disconnector> disconnects;
    std::size_t i = 0;
    for (LegacyDevice* node : nodes) {
      std::atomic<int>* count = &tickles[i++];
      disconnects.push_back(
          node->connection_watchdog_interlock.tickle_timer.get(EVENT_VALUE_CHANGED).connect([count] { ++*count; }));
    }
    for (int step = 0; step < steps; ++step) {
      advance(step_s);
      std::vector<int> seen;
      for (auto& count : tickles) seen.push_back(count.load());
      const bool fresh = test::wait_until([&] {
        for (std::size_t k = 0; k < tickles.size(); ++k)
          if (tickles[k].load() <= seen[k]) return false;
        return true;
      });
      EXPECT_TRUE(fresh) << "step " << step;
      if (!fresh) break;
      top.evaluate();
      for (LegacyDevice* node : nodes) {
        drain(*node);
        EXPECT_EQ(node->state.value.get(), "ready") << node->getName() << " at step " << step;
        EXPECT_EQ(node->color.get(), "green") << node->getName() << " at step " << step;
      }
    }
    for (auto& disconnect : disconnects) disconnect();
  }
  // The call log from the first line that starts with `from`.
  std::vector<std::string> callsFrom(const std::string& from) {
    auto calls = bench->calls();
    auto it = std::find_if(calls.begin(), calls.end(), [&](const auto& line) { return line.rfind(from, 0) == 0; });
    return {it, calls.end()};
  }

  TimerIO::Clock saved_clock_ = nullptr;
  test::DeviceRoot root;
  sim::MachineScope machine{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  std::shared_ptr<sim::LegacyBench> bench = machine->legacyBench();
  std::unique_ptr<CVNSystem> system = std::make_unique<CVNSystem>();
};

}  // namespace legacy_test

namespace legacy_test {
inline CVN_Controls32::HardwareModel<RecordingDevice> recording_model{"TEST-RECORDS"};
}  // namespace legacy_test
