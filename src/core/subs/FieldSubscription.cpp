#include "core/subs/FieldSubscription.h"

#include "core/FieldBase.h"

FieldSubscription::FieldSubscription(const FieldBase& field, const SubscriptionOptions& options)
    : VertexSubscription(field, options), field_(&field) {}

FieldSubscription::FieldSubscription(const FieldBase& field) : FieldSubscription(field, noOptions()) {}

std::uint64_t FieldSubscription::markSent() {
  lastSent_ = field_->timestamp();
  return lastSent_;
}

bool FieldSubscription::hasUpdate() {
  const std::uint64_t stamp = field_->timestamp();
  if (stamp == 0) return false;
  if (lastSent_ == 0) return true;
  if (options().always_update) return true;
  return stamp != lastSent_;
}

void FieldSubscription::writeJSON(std::string& out) {
  VertexSubscription::writeJSON(out);
  out.push_back('[');
  // The stamp of the pair actually written: a change made meanwhile is seen
  // at the next "get".
  lastSent_ = field_->writeJSONSample(out);
  out.push_back(']');
}
