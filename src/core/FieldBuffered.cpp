#include "core/FieldBuffered.h"

#include <algorithm>
#include <mutex>

#include "core/subs/FieldSubscriptionBuffered.h"

namespace {
// Samples copied per hold of the ring's lock: bounds how long a reader that
// is far behind can keep the control loop's set waiting.
constexpr std::uint64_t kCopyChunk = 256;
}  // namespace

template <typename T>
void FieldHistory<T>::push(const T& value, std::uint64_t time) {
  if (!recording()) return;
  std::lock_guard<ValueLock> guard(lock_);
  if (stopped_ || samples_.empty()) return;
  Sample& slot = samples_[writeCount_ % samples_.size()];
  slot.value = value;
  slot.time = time;
  ++writeCount_;
  if (writeCount_ >= wrapMark_) {
    wrapMark_ = writeCount_ + samples_.size();
    if (wrapped_) {
      stopped_ = true;
      updateRecording();
    } else {
      wrapped_ = true;
    }
  }
}

template <typename T>
std::uint64_t FieldHistory<T>::addReader(std::uint32_t length) {
  std::lock_guard<ValueLock> guard(lock_);
  const std::size_t old_length = samples_.size();
  if (length > old_length) {
    // Slots follow the sample number modulo the length, so the samples held
    // move to the slots that their numbers give in the longer ring; readers
    // with samples pending find them there.
    std::vector<Sample> grown(length);
    const std::uint64_t first = std::max(firstHeld_, writeCount_ > old_length ? writeCount_ - old_length : 0);
    firstHeld_ = first;
    for (std::uint64_t n = first; n < writeCount_; ++n) grown[n % length] = std::move(samples_[n % old_length]);
    samples_ = std::move(grown);
  }
  if (readers_ < UINT16_MAX) ++readers_;
  wrapped_ = false;
  stopped_ = false;
  // Two full rings from here before recording pauses for want of a reader.
  wrapMark_ = writeCount_ + samples_.size();
  updateRecording();
  return writeCount_;
}

template <typename T>
void FieldHistory<T>::removeReader() {
  std::lock_guard<ValueLock> guard(lock_);
  if (readers_ > 0) --readers_;
  if (readers_ > 0) return;
  wrapped_ = true;
  stopped_ = true;
  writeCount_ = 0;
  wrapMark_ = 0;
  firstHeld_ = 0;
  std::vector<Sample>().swap(samples_);
  updateRecording();
}

template <typename T>
void FieldHistory<T>::finishUpdate() {
  std::lock_guard<ValueLock> guard(lock_);
  wrapped_ = false;
  stopped_ = false;
  updateRecording();
}

template <typename T>
void FieldHistory<T>::copy(std::uint64_t from, std::uint64_t to, std::vector<Sample>& out) const {
  while (from < to) {
    std::lock_guard<ValueLock> guard(lock_);
    const std::uint64_t length = samples_.size();
    if (length == 0) return;
    // Numbers below count - length have been overwritten; numbers at or past
    // the count were never written (the ring was reset).
    const std::uint64_t oldest = std::max(firstHeld_, writeCount_ > length ? writeCount_ - length : 0);
    from = std::max(from, oldest);
    const std::uint64_t end = std::min({to, writeCount_, from + kCopyChunk});
    if (from >= end) return;
    for (std::uint64_t n = from; n < end; ++n) out.push_back(samples_[n % length]);
    from = end;
  }
}

template <typename T>
std::uint64_t FieldHistory<T>::writeCount() const {
  std::lock_guard<ValueLock> guard(lock_);
  return writeCount_;
}

template <typename T>
std::uint64_t FieldHistory<T>::wrapMark() const {
  std::lock_guard<ValueLock> guard(lock_);
  return wrapMark_;
}

template <typename T>
std::size_t FieldHistory<T>::length() const {
  std::lock_guard<ValueLock> guard(lock_);
  return samples_.size();
}

template <typename T>
std::uint16_t FieldHistory<T>::readers() const {
  std::lock_guard<ValueLock> guard(lock_);
  return readers_;
}

template <typename T>
bool FieldHistory<T>::wrapped() const {
  std::lock_guard<ValueLock> guard(lock_);
  return wrapped_;
}

template <typename T>
bool FieldHistory<T>::stopped() const {
  std::lock_guard<ValueLock> guard(lock_);
  return stopped_;
}

template <typename T>
void FieldBuffered<T>::set(const T& value) {
  std::uint64_t stamp;
  if (!this->store(value, true, stamp)) return;
  pushHistory(value, stamp);
  this->notify();
}

template <typename T>
void FieldBuffered<T>::set(StringView text)
  requires std::is_same_v<T, std::string>
{
  std::uint64_t stamp;
  if (!this->store(text, true, stamp)) return;
  if (history_.recording()) pushHistory(text.str(), stamp);
  this->notify();
}

template <typename T>
void FieldBuffered<T>::set(const char* text)
  requires std::is_same_v<T, std::string>
{
  set(StringView(text));
}

template <typename T>
void FieldBuffered<T>::setAlways(const T& value) {
  std::uint64_t stamp;
  this->store(value, false, stamp);
  pushHistory(value, stamp);
  this->notify();
}

template <typename T>
void FieldBuffered<T>::setAlwaysAt(const T& value, std::uint64_t time) {
  recordAt(value, time);
  this->notify();
}

template <typename T>
void FieldBuffered<T>::recordAt(const T& value, std::uint64_t time) {
  this->storeAt(value, false, time);
  pushHistory(value, time);
}

template <typename T>
std::shared_ptr<FieldSubscription> FieldBuffered<T>::subscribeBuffered(const SubscriptionOptions& options,
                                                                        std::uint32_t length) {
  const std::uint64_t start = history_.addReader(std::max<std::uint32_t>(length, 1));
  return std::make_shared<FieldSubscriptionBuffered<T>>(*this, options, start);
}

#define QVA_FIELD_BUFFERED_INSTANTIATE(T) \
  template class FieldHistory<T>;         \
  template class FieldBuffered<T>;
QVA_FIELD_TYPES(QVA_FIELD_BUFFERED_INSTANTIATE)
#undef QVA_FIELD_BUFFERED_INSTANTIATE
