#pragma once
// One hardware entry of the loaded legacy system: a second-generation device
// (CVNDeviceG2), a board (CVNBoard) or a loop controller (CVNLoopController).
// Model classes derive from one of the three and register themselves under
// their model name (legacy/cvn/HardwareModels.h).
//
// Behind each entry stands the simulated instrument of the same device name
// (sim/legacy/LegacyInstrument.h); the library's calls act on it and its
// streams come from it.
//
// Callbacks: the thread of the entry's loop calls the current application
// subscriber. `setApplicationSubscriber` waits for a callback of this entry
// that is under way on another thread to return, and no callback starts for
// the old subscriber once it has returned: the subscriber may be destroyed
// right after. Called from inside one of this entry's callbacks it does not
// wait (the callback is the caller).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "legacy/cvn/CVNApplication.h"
#include "legacy/cvn/CVN_Return.h"

namespace sim {
class LegacyInstrument;
}

namespace CVN_Controls32 {

namespace detail {
class SystemCore;
struct Subscription;
}  // namespace detail

class CVNLoopController;

enum class HardwareKind { device, board, loop_controller };

// One entry of the legacy system file, as the file gives it.
struct HardwareEntry {
  std::string deviceName;  // the path of its node below the legacy system node
  std::string model;
  HardwareKind kind = HardwareKind::device;
  std::string loop;        // the device name of the loop controller it hangs on
  std::uint32_t skip = 0;  // non-zero: left alone by the caller
};

class CVNHardware {
 public:
  // Bit of `linkStatus` that is set while the instrument's link is up.
  static constexpr std::uint8_t kLinkUp = 0x01;

  explicit CVNHardware(const HardwareEntry& entry);
  virtual ~CVNHardware();
  CVNHardware(const CVNHardware&) = delete;
  CVNHardware& operator=(const CVNHardware&) = delete;

  // Read directly by the callers. The skip marker comes from the file; the
  // status byte is kept by the loop's thread while the system runs.
  const std::uint32_t skipMarker;
  std::atomic<std::uint8_t> linkStatus{0};

  const std::string& deviceName() const { return entry_.deviceName; }
  const std::string& model() const { return entry_.model; }
  HardwareKind kind() const { return entry_.kind; }
  const std::string& loopName() const { return entry_.loop; }

  void setApplicationSubscriber(CVNApplication* application);

 protected:
  // A model delivers a record of one of its update ids to its application
  // callback and answers the callback's answer; -1 when the id is no record
  // kind of the model (nothing is delivered).
  virtual int deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record);

  // For the model classes' own calls.
  sim::LegacyInstrument& instrument() const { return *instrument_; }
  const std::shared_ptr<sim::LegacyInstrument>& instrumentPointer() const { return instrument_; }
  // The system this entry belongs to; null once it is gone.
  std::shared_ptr<detail::SystemCore> core() const { return core_.lock(); }
  // Appends a line to the call log: "<deviceName>.<call>".
  void logCall(const std::string& call) const;
  // A synchronous operation: the instrument's fault for `operation`, else a
  // down link, fails it; else `effect` runs on the instrument. The result
  // record gets the code and text; true when the code is 0.
  bool operate(const char* operation, CVN_Return& result,
               const std::function<void(sim::LegacyInstrument&)>& effect = {}) const;
  // An asynchronous operation: answers at once (false when the system is
  // gone) and later, on the library's completion thread, does what `operate`
  // does and calls `callback` (may be null) with the result.
  bool operateLater(const char* operation, CVN_Callback callback,
                    std::function<void(sim::LegacyInstrument&)> effect = {}) const;

  // Stops every stream of this entry for its current subscriber (a device's
  // disconnection): waits for a callback under way as
  // setApplicationSubscriber does and leaves no subscriber.
  void detachSubscriber();

 private:
  friend class detail::SystemCore;

  // On the loop's thread: calls `call` with the subscriber unless the
  // subscription was cancelled or there is none; false when nothing ran.
  bool deliver(const detail::Subscription* subscription, const std::function<void(CVNApplication&)>& call);
  void waitIdle(std::unique_lock<std::mutex>& lock);

  HardwareEntry entry_;
  std::shared_ptr<sim::LegacyInstrument> instrument_;
  std::weak_ptr<detail::SystemCore> core_;
  CVNLoopController* loop_ = nullptr;
  // Replaced by a later load: out of service.
  std::atomic<bool> retired_{false};

  std::mutex subscriber_mutex_;
  std::condition_variable idle_;
  CVNApplication* subscriber_ = nullptr;
  std::thread::id delivering_;  // the thread inside a callback, if any
};

}  // namespace CVN_Controls32
