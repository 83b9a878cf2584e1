#include "sim/AnalogWorld.h"

namespace sim {

void AnalogWorld::setSource(const std::string& name, std::shared_ptr<const SignalSource> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (source) {
    sources_[name] = std::move(source);
  } else {
    sources_.erase(name);
  }
}

std::shared_ptr<const SignalSource> AnalogWorld::source(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sources_.find(name);
  return it == sources_.end() ? nullptr : it->second;
}

double AnalogWorld::sample(std::string_view name, std::uint64_t now_ns, double fallback) const {
  auto s = source(name);
  return s ? s->sample(now_ns) : fallback;
}

}  // namespace sim
