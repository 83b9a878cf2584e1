#include "sim/legacy/LegacyFaults.h"

namespace sim {

void LegacyFaults::fail(const std::string& operation, std::int32_t code, std::string text, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  switches_[operation] = Switch{LegacyFailure{code, std::move(text)}, count};
}

void LegacyFaults::raise(const std::string& operation, std::string text, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  switches_[operation] = Switch{LegacyFailure{1, std::move(text), true}, count};
}

void LegacyFaults::clear(const std::string& operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  switches_.erase(operation);
}

void LegacyFaults::clearAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switches_.clear();
    held_.clear();
  }
  released_.notify_all();
}

void LegacyFaults::hold(const std::string& operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_[operation];
}

void LegacyFaults::release(const std::string& operation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(operation);
  }
  released_.notify_all();
}

int LegacyFaults::waiting(std::string_view operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = held_.find(operation);
  return it == held_.end() ? 0 : it->second;
}

std::optional<LegacyFailure> LegacyFaults::take(std::string_view operation) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (auto held = held_.find(operation); held != held_.end()) {
    ++held->second;
    released_.wait(lock, [&] { return held_.find(operation) == held_.end(); });
  }
  auto it = switches_.find(operation);
  if (it == switches_.end() || it->second.remaining == 0) return std::nullopt;
  LegacyFailure failure = it->second.failure;
  if (it->second.remaining > 0 && --it->second.remaining == 0) switches_.erase(it);
  return failure;
}

}  // namespace sim
