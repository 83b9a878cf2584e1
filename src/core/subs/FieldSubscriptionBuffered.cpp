#include "core/subs/FieldSubscriptionBuffered.h"

#include "std/x2x.h"

template <typename T>
FieldSubscriptionBuffered<T>::FieldSubscriptionBuffered(FieldBuffered<T>& field, const SubscriptionOptions& options,
                                                        std::uint64_t start)
    : FieldSubscription(field, options), history_(&field.history()), read_(start), end_(start) {}

template <typename T>
FieldSubscriptionBuffered<T>::~FieldSubscriptionBuffered() {
  history_->removeReader();
}

template <typename T>
void FieldSubscriptionBuffered<T>::beginUpdate() {
  end_ = history_->writeCount();
}

template <typename T>
void FieldSubscriptionBuffered<T>::endUpdate() {
  history_->finishUpdate();
}

template <typename T>
bool FieldSubscriptionBuffered<T>::hasUpdate() {
  if (FieldSubscription::hasUpdate()) return true;
  // Samples recorded within one tick of the cached clock share the stamp
  // last sent; they are still news to a plot.
  return !field_->isUnset() && end_ > read_;
}

template <typename T>
void FieldSubscriptionBuffered<T>::writeJSON(std::string& out) {
  VertexSubscription::writeJSON(out);
  pending_.clear();
  if (end_ > read_) {
    history_->copy(read_, end_, pending_);
    if (pending_.empty()) {
      // The owner overwrote every pending sample while this reader lagged:
      // send the newest ones the ring holds now, still in number order, so
      // that no later update goes back in time.
      end_ = history_->writeCount();
      history_->copy(read_, end_, pending_);
    }
  }
  read_ = end_;
  // A writer on another thread may have recorded samples after the end was
  // noted and before the current value went out in their place; those older
  // than what the reader already has must not take the plot back in time.
  const std::uint64_t sent = lastSent_;
  std::erase_if(pending_, [sent](const auto& sample) { return sample.time < sent; });
  out.push_back('[');
  if (pending_.empty()) {
    lastSent_ = field_->writeJSONSample(out);
  } else {
    bool first = true;
    for (const auto& sample : pending_) {
      if (!first) out.push_back(',');
      first = false;
      out.push_back('[');
      x2x::to_json(sample.time == 0 ? T{} : sample.value, out);
      out.push_back(',');
      x2x::to_json(sample.time, out);
      out.push_back(']');
    }
    lastSent_ = pending_.back().time;
  }
  out.push_back(']');
}

#define QVA_FIELD_SUBSCRIPTION_BUFFERED_INSTANTIATE(T) template class FieldSubscriptionBuffered<T>;
QVA_FIELD_TYPES(QVA_FIELD_SUBSCRIPTION_BUFFERED_INSTANTIATE)
#undef QVA_FIELD_SUBSCRIPTION_BUFFERED_INSTANTIATE
