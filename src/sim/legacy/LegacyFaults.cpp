#include "sim/legacy/LegacyFaults.h"

namespace sim {

void LegacyFaults::fail(const std::string& operation, std::int32_t code, std::string text, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  switches_[operation] = Switch{LegacyFailure{code, std::move(text)}, count};
}

void LegacyFaults::clear(const std::string& operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  switches_.erase(operation);
}

void LegacyFaults::clearAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  switches_.clear();
}

std::optional<LegacyFailure> LegacyFaults::take(std::string_view operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = switches_.find(operation);
  if (it == switches_.end() || it->second.remaining == 0) return std::nullopt;
  LegacyFailure failure = it->second.failure;
  if (it->second.remaining > 0 && --it->second.remaining == 0) switches_.erase(it);
  return failure;
}

}  // namespace sim
