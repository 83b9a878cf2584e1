#include "legacy/cvn/CVNHardware.h"

#include <stdexcept>

#include "SystemCore.h"
#include "sim/legacy/LegacyInstrument.h"

namespace CVN_Controls32 {

namespace {

// What every operation on an instrument does before its own effect.
bool run_instrument_operation(sim::LegacyInstrument* instrument, bool retired, const std::string& operation,
                              CVN_Return& result, const std::function<void(sim::LegacyInstrument&)>& effect) {
  if (!instrument || retired) {
    result.set(CVN_NOT_RUNNING, "Hardware out of service");
    return false;
  }
  if (auto failure = instrument->faults().take(operation)) {
    if (failure->thrown) throw std::runtime_error(failure->text);
    result.set(failure->code, failure->text.c_str());
    return false;
  }
  if (!instrument->linkUp()) {
    result.set(CVN_LINK_DOWN, "Link down");
    return false;
  }
  if (effect) effect(*instrument);
  result.set(CVN_OK, "");
  return true;
}

}  // namespace

CVNHardware::CVNHardware(const HardwareEntry& entry) : skipMarker(entry.skip), entry_(entry) {}

CVNHardware::~CVNHardware() = default;

void CVNHardware::setApplicationSubscriber(CVNApplication* application) {
  logCall(application ? "setApplicationSubscriber(application)" : "setApplicationSubscriber(null)");
  std::unique_lock<std::mutex> lock(subscriber_mutex_);
  waitIdle(lock);
  subscriber_ = application;
}

void CVNHardware::detachSubscriber() {
  std::unique_lock<std::mutex> lock(subscriber_mutex_);
  waitIdle(lock);
  subscriber_ = nullptr;
}

void CVNHardware::waitIdle(std::unique_lock<std::mutex>& lock) {
  const auto self = std::this_thread::get_id();
  idle_.wait(lock, [this, self] { return delivering_ == std::thread::id() || delivering_ == self; });
}

bool CVNHardware::deliver(const detail::Subscription* subscription,
                          const std::function<void(CVNApplication&)>& call) {
  CVNApplication* application = nullptr;
  {
    std::lock_guard<std::mutex> lock(subscriber_mutex_);
    if ((subscription && subscription->cancelled) || !subscriber_) return false;
    application = subscriber_;
    delivering_ = std::this_thread::get_id();
  }
  struct Done {
    CVNHardware* hardware;
    ~Done() {
      {
        std::lock_guard<std::mutex> lock(hardware->subscriber_mutex_);
        hardware->delivering_ = std::thread::id();
      }
      hardware->idle_.notify_all();
    }
  } done{this};
  call(*application);
  return true;
}

int CVNHardware::deliverRecord(CVNApplication&, int, const std::vector<std::uint8_t>&) { return -1; }

void CVNHardware::logCall(const std::string& call) const {
  if (auto core = core_.lock()) core->logCall(deviceName() + "." + call);
}

bool CVNHardware::operate(const char* operation, CVN_Return& result,
                          const std::function<void(sim::LegacyInstrument&)>& effect) const {
  return run_instrument_operation(instrument_.get(), retired_, operation, result, effect);
}

bool CVNHardware::operateLater(const char* operation, CVN_Callback callback,
                               std::function<void(sim::LegacyInstrument&)> effect) const {
  auto core = core_.lock();
  if (!core || retired_ || !instrument_) return false;
  core->post([instrument = instrument_, name = std::string(operation), callback, effect = std::move(effect)] {
    CVN_Return result{};
    run_instrument_operation(instrument.get(), false, name, result, effect);
    if (callback) callback(result);
  });
  return true;
}

}  // namespace CVN_Controls32
