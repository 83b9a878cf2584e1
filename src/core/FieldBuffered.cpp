/*
 * Keeps recent samples of a field in a ring, so that buffered subscribers can read values set
 * between two of their updates. A set stores the value, pushes it with its time stamp to the
 * history and then notifies. Samples are numbered by a running count, and a reader asks copy for a
 * range of these numbers. The ring exists only while it has readers, and recording pauses when
 * they do not call finishUpdate for too long. The ring's state is guarded by one lock.
 */
#include "core/FieldBuffered.h"

#include <algorithm>
#include <mutex>

#include "core/model_changes.h"
#include "core/subs/FieldSubscriptionBuffered.h"

namespace {
// Samples copied per hold of the ring's lock: bounds how long a reader that
// is far behind can keep the control loop's set waiting.
constexpr std::uint64_t kCopyChunk = 256;
}  // namespace

template <typename T>
void FieldHistory<T>::push(const T& value, std::uint64_t time) {
  // A first test without the lock; the state can change before the lock is held, so the ring is
  // tested again below.
  if (!recording()) return;
  std::lock_guard<ValueLock> guard(lock_);
  Ring* ring = ring_.get();
  if (!ring || ring->stopped || ring->samples.empty()) return;
  Sample& slot = ring->samples[ring->writeCount % ring->samples.size()];
  slot.value = value;
  slot.time = time;
  ++ring->writeCount;
  // The first mark passed sets wrapped, the second stops recording unless finishUpdate or
  // addReader came between. With 4 slots and a reader added at count 10, the marks are 14 and 18.
  if (ring->writeCount >= ring->wrapMark) {
    ring->wrapMark = ring->writeCount + ring->samples.size();
    if (ring->wrapped) {
      ring->stopped = true;
      updateRecording();
    } else {
      ring->wrapped = true;
    }
  }
}

template <typename T>
std::uint64_t FieldHistory<T>::addReader(std::uint32_t length) {
  std::lock_guard<ValueLock> guard(lock_);
  if (!ring_) ring_ = std::make_unique<Ring>();
  Ring& ring = *ring_;
  const std::size_t old_length = ring.samples.size();
  if (length > old_length) {
    // Slots follow the sample number modulo the length, so the samples held
    // move to the slots that their numbers give in the longer ring; readers
    // with samples pending find them there.
    std::vector<Sample> grown(length);
    // With 4 slots and a count of 10, samples 6 to 9 are held. In a ring of 8, sample 6 moves from
    // slot 2 to slot 6.
    const std::uint64_t first =
        std::max(ring.firstHeld, ring.writeCount > old_length ? ring.writeCount - old_length : 0);
    // The longer ring would suggest that samples from 2 on are held; this number keeps copy from
    // reading slots never filled.
    ring.firstHeld = first;
    for (std::uint64_t n = first; n < ring.writeCount; ++n) grown[n % length] = std::move(ring.samples[n % old_length]);
    ring.samples = std::move(grown);
  }
  if (ring.readers < UINT16_MAX) ++ring.readers;
  ring.wrapped = false;
  ring.stopped = false;
  // Two full rings from here before recording pauses for want of a reader.
  ring.wrapMark = ring.writeCount + ring.samples.size();
  updateRecording();
  // The new reader starts at the next sample to be written, not at older ones still held.
  return ring.writeCount;
}

// Balances one addReader. The last reader to leave frees the ring, and with it the count, so
// numbers start again from 0 with the next reader.
template <typename T>
void FieldHistory<T>::removeReader() {
  std::lock_guard<ValueLock> guard(lock_);
  if (!ring_) return;
  if (ring_->readers > 0) --ring_->readers;
  if (ring_->readers > 0) return;
  ring_.reset();
  updateRecording();
}

// Tells the ring that its samples are being read: clears the pause, while count, mark and samples
// stay as they are.
template <typename T>
void FieldHistory<T>::finishUpdate() {
  std::lock_guard<ValueLock> guard(lock_);
  if (!ring_) return;
  ring_->wrapped = false;
  ring_->stopped = false;
  updateRecording();
}

// Appends the samples numbered from up to but not including to. Samples already overwritten are
// skipped without notice, so out may grow by less than asked. The lock is released between chunks:
// 600 samples go as 256, 256 and 88.
template <typename T>
void FieldHistory<T>::copy(std::uint64_t from, std::uint64_t to, std::vector<Sample>& out) const {
  while (from < to) {
    std::lock_guard<ValueLock> guard(lock_);
    const Ring* ring = ring_.get();
    const std::uint64_t length = ring ? ring->samples.size() : 0;
    if (length == 0) return;
    // Numbers below count - length have been overwritten; numbers at or past
    // the count were never written (the ring was reset).
    const std::uint64_t oldest = std::max(ring->firstHeld, ring->writeCount > length ? ring->writeCount - length : 0);
    // Worked out anew for each chunk, as pushes between two holds of the lock may have overwritten
    // more.
    from = std::max(from, oldest);
    const std::uint64_t end = std::min({to, ring->writeCount, from + kCopyChunk});
    if (from >= end) return;
    for (std::uint64_t n = from; n < end; ++n) out.push_back(ring->samples[n % length]);
    from = end;
  }
}

template <typename T>
std::uint64_t FieldHistory<T>::writeCount() const {
  std::lock_guard<ValueLock> guard(lock_);
  return ring_ ? ring_->writeCount : 0;
}

template <typename T>
std::uint64_t FieldHistory<T>::wrapMark() const {
  std::lock_guard<ValueLock> guard(lock_);
  return ring_ ? ring_->wrapMark : 0;
}

template <typename T>
std::size_t FieldHistory<T>::length() const {
  std::lock_guard<ValueLock> guard(lock_);
  return ring_ ? ring_->samples.size() : 0;
}

template <typename T>
std::uint16_t FieldHistory<T>::readers() const {
  std::lock_guard<ValueLock> guard(lock_);
  return ring_ ? ring_->readers : 0;
}

template <typename T>
bool FieldHistory<T>::wrapped() const {
  std::lock_guard<ValueLock> guard(lock_);
  // Without a ring nothing is recorded, which reads as wrapped and stopped.
  return ring_ ? ring_->wrapped : true;
}

template <typename T>
bool FieldHistory<T>::stopped() const {
  std::lock_guard<ValueLock> guard(lock_);
  return ring_ ? ring_->stopped : true;
}

template <typename T>
void FieldBuffered<T>::set(const T& value) {
  std::uint64_t stamp;
  // When store reports false, nothing is noted, recorded or announced.
  if (!this->store(value, true, stamp)) return;
  model_changes::note();
  pushHistory(value, stamp);
  this->notify();
}

template <typename T>
void FieldBuffered<T>::set(StringView text)
  requires std::is_same_v<T, std::string>
{
  std::uint64_t stamp;
  if (!this->store(text, true, stamp)) return;
  model_changes::note();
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
  model_changes::note();
  pushHistory(value, stamp);
  this->notify();
}

template <typename T>
void FieldBuffered<T>::setAlwaysAt(const T& value, std::uint64_t time) {
  recordAt(value, time);
  this->notify();
}

// Stores and records without notifying, so a caller can add several samples and notify once.
template <typename T>
void FieldBuffered<T>::recordAt(const T& value, std::uint64_t time) {
  this->storeAt(value, false, time);
  model_changes::note();
  pushHistory(value, time);
}

template <typename T>
std::shared_ptr<FieldSubscription> FieldBuffered<T>::subscribeBuffered(const SubscriptionOptions& options,
                                                                        std::uint32_t length) {
  // At least one slot, since push drops samples when the ring is empty.
  const std::uint64_t start = history_.addReader(std::max<std::uint32_t>(length, 1));
  return std::make_shared<FieldSubscriptionBuffered<T>>(*this, options, start);
}

#define QVA_FIELD_BUFFERED_INSTANTIATE(T) \
  template class FieldHistory<T>;         \
  template class FieldBuffered<T>;
// The templates are defined in this source file, so a type missing from QVA_FIELD_TYPES would fail
// to link.
QVA_FIELD_TYPES(QVA_FIELD_BUFFERED_INSTANTIATE)
#undef QVA_FIELD_BUFFERED_INSTANTIATE
