#include "sim/legacy/LegacyInstrument.h"

#include <algorithm>

namespace sim {

namespace {

// Messages nobody collects are dropped beyond this many, the oldest first.
constexpr std::size_t kEventQueue = 256;

}  // namespace

LegacyInstrument::LegacyInstrument(std::string deviceName)
    : device_name_(std::move(deviceName)), identity_(device_name_), epoch_(Clock::now()) {}

bool LegacyInstrument::linkUp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return link_up_;
}

void LegacyInstrument::setLinkUp(bool up) {
  std::lock_guard<std::mutex> lock(mutex_);
  link_up_ = up;
}

LegacyInstrument::Status LegacyInstrument::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void LegacyInstrument::setStatus(Status status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = std::move(status);
}

std::string LegacyInstrument::identity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return identity_;
}

void LegacyInstrument::setIdentity(std::string identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  identity_ = std::move(identity);
}

int LegacyInstrument::acquisitionPeriodMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return period_ms_;
}

void LegacyInstrument::setAcquisitionPeriodMs(int ms) {
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  // The acquisitions so far stay counted; the new period runs from now.
  epoch_count_ += static_cast<std::uint64_t>((now - epoch_) / std::chrono::milliseconds(period_ms_));
  epoch_ = now;
  period_ms_ = std::max(ms, 1);
}

std::uint64_t LegacyInstrument::acquisitions(Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return acquisitionsLocked(now);
}

std::uint64_t LegacyInstrument::acquisitionsLocked(Clock::time_point now) const {
  if (now <= epoch_) return epoch_count_;
  return epoch_count_ + static_cast<std::uint64_t>((now - epoch_) / std::chrono::milliseconds(period_ms_));
}

LegacyInstrument::Clock::time_point LegacyInstrument::acquisitionEnd(std::uint64_t acquisition) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (acquisition <= epoch_count_) return epoch_;
  return epoch_ + std::chrono::milliseconds(period_ms_) * static_cast<std::int64_t>(acquisition - epoch_count_);
}

void LegacyInstrument::setRecord(int updateId, std::vector<std::uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  Record& record = records_[updateId];
  if (record.version != 0 && record.bytes == bytes) return;
  record.bytes = std::move(bytes);
  ++record.version;
}

void LegacyInstrument::changeRecord(int updateId, const std::function<void(std::vector<std::uint8_t>&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  Record& record = records_[updateId];
  std::vector<std::uint8_t> bytes = record.bytes;
  change(bytes);
  if (record.version != 0 && record.bytes == bytes) return;
  record.bytes = std::move(bytes);
  ++record.version;
}

std::optional<LegacyInstrument::Record> LegacyInstrument::record(int updateId) const {
  std::shared_ptr<const RecordMaker> make;
  std::uint64_t acquisition = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto maker = makers_.find(updateId);
    if (maker != makers_.end()) {
      acquisition = acquisitionsLocked(Clock::now());
      if (!maker->second.made || maker->second.acquisition != acquisition) make = maker->second.make;
    }
    if (!make) {
      auto it = records_.find(updateId);
      if (it == records_.end()) return std::nullopt;
      return it->second;
    }
  }
  std::vector<std::uint8_t> bytes = (*make)(acquisition);
  std::lock_guard<std::mutex> lock(mutex_);
  auto maker = makers_.find(updateId);
  // Made meanwhile by another caller, or no longer live: what stands holds.
  if (maker != makers_.end() && maker->second.make == make &&
      (!maker->second.made || maker->second.acquisition < acquisition)) {
    maker->second.made = true;
    maker->second.acquisition = acquisition;
    Record& record = records_[updateId];
    if (record.version == 0 || record.bytes != bytes) {
      record.bytes = std::move(bytes);
      ++record.version;
    }
  }
  auto it = records_.find(updateId);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

void LegacyInstrument::setRecordMaker(int updateId, RecordMaker make) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!make) {
    makers_.erase(updateId);
    return;
  }
  makers_[updateId] = Maker{std::make_shared<const RecordMaker>(std::move(make))};
}

int LegacyInstrument::setting(const std::string& name, int fallback) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = settings_.find(name);
  return it == settings_.end() ? fallback : it->second;
}

void LegacyInstrument::setSetting(const std::string& name, int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_[name] = value;
}

void LegacyInstrument::postEvent(std::int32_t kind, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(Event{kind, std::move(text)});
  if (events_.size() > kEventQueue) events_.pop_front();
}

std::vector<LegacyInstrument::Event> LegacyInstrument::takeEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Event> events(events_.begin(), events_.end());
  events_.clear();
  return events;
}

}  // namespace sim
