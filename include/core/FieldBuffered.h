#pragma once
// A field that also records its changes in a ring of (value, time) samples,
// so that a buffered live-data subscription (a browser plot) receives every
// change between two polls, not only the last one.
//
// Recording. The ring exists only while buffered readers exist: the first
// subscription sizes it (2048 or 7382 slots as the sessions ask; it grows to
// the largest request and never shrinks while readers remain) and starts
// recording; the last reader to go releases it. Only the owner's own set()
// records; values read back from text, JSON or a Format are stamped and
// notified but add no sample. When readers stop finishing their updates,
// recording pauses once two full rings have been written since recording
// (re)started, and resumes at the next finished update.
//
// Threads. The ring has its own ValueLock: a set takes it for one slot write
// (and only while recording; otherwise a set costs one relaxed atomic load
// more than a plain field), a reader takes it for short chunks of its copy,
// and resizing or releasing the ring takes it too, so a resize on a session
// thread never meets a write on the control loop. Write counts are 64-bit, so
// that they never wrap in the life of a device.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/Field.h"
#include "core/ValueLock.h"

template <typename T>
class FieldHistory {
 public:
  struct Sample {
    T value{};
    std::uint64_t time = 0;
  };

  FieldHistory() = default;
  FieldHistory(const FieldHistory&) = delete;
  FieldHistory& operator=(const FieldHistory&) = delete;

  // Appends one sample while recording.
  void push(const T& value, std::uint64_t time);

  // A new reader: grows the ring to at least `length` slots (keeping the
  // samples it holds where readers will look for them) and (re)starts
  // recording. Returns the write count, where the reader starts.
  std::uint64_t addReader(std::uint32_t length);
  // The reader that brings the count to 0 stops recording and releases the ring.
  void removeReader();
  // A reader finished an update: recording goes on, or resumes.
  void finishUpdate();

  // Appends to `out`, oldest first, the samples numbered from `from` to
  // `to` (exclusive) that the ring still holds; older ones, overwritten since,
  // are skipped.
  void copy(std::uint64_t from, std::uint64_t to, std::vector<Sample>& out) const;

  // Whether samples are being written now (a hint read without the lock).
  bool recording() const { return recording_.load(std::memory_order_relaxed); }
  std::uint64_t writeCount() const;
  std::uint64_t wrapMark() const;
  std::size_t length() const;
  std::uint16_t readers() const;
  bool wrapped() const;
  bool stopped() const;

 private:
  // The ring and its counts, which exist only while readers do: a field that
  // nobody plots carries a lock, a flag and a null pointer.
  struct Ring {
    std::vector<Sample> samples;
    std::uint16_t readers = 0;
    std::uint64_t writeCount = 0;
    std::uint64_t wrapMark = 0;
    // The lowest sample number that a grown ring still holds: the slots of
    // older numbers in it were never written.
    std::uint64_t firstHeld = 0;
    bool wrapped = true;
    bool stopped = true;
  };

  // Caller holds lock_.
  void updateRecording() {
    recording_.store(ring_ && !ring_->stopped && !ring_->samples.empty(), std::memory_order_relaxed);
  }

  mutable ValueLock lock_;
  // The set path's lock-free test; the ring's state under the lock decides.
  std::atomic<bool> recording_{false};
  std::unique_ptr<Ring> ring_;
};

template <typename T>
class FieldBuffered : public Field<T> {
 public:
  using Sample = typename FieldHistory<T>::Sample;

  FieldBuffered() = default;
  ~FieldBuffered() override = default;

  // The set rule plus one history sample while a buffered reader records.
  void set(const T& value);
  void set(StringView text)
    requires std::is_same_v<T, std::string>;
  void set(const char* text)
    requires std::is_same_v<T, std::string>;
  // Stores, stamps, records and notifies without the equality test: for
  // values whose every write is an event (the log's line).
  void setAlways(const T& value);
  // As setAlways, stamped with `time` instead of the cached clock and
  // recorded at that time: a sample published with the time it was taken.
  void setAlwaysAt(const T& value, std::uint64_t time);
  // The same without calling the subscribers: many-channel boards store
  // every channel this way and announce the whole sample set once.
  void recordAt(const T& value, std::uint64_t time);
  // Set, and byte for byte the given text.
  bool equals(StringView text) const
    requires std::is_same_v<T, std::string>
  {
    return !this->isUnset() && this->read([text](const std::string& value) { return StringView(value) == text; });
  }
  // Empties a list by setAlways.
  void clear()
    requires(!field_detail::is_scalar_v<T> && !std::is_same_v<T, std::string>)
  {
    setAlways(T{});
  }

  // A subscription that reads the history; the ring grows to `length`.
  std::shared_ptr<FieldSubscription> subscribeBuffered(const SubscriptionOptions& options,
                                                       std::uint32_t length) override;

  FieldHistory<T>& history() { return history_; }
  const FieldHistory<T>& history() const { return history_; }

 protected:
  void pushHistory(const T& value, std::uint64_t time) { history_.push(value, time); }

 private:
  FieldHistory<T> history_;
};

#define QVA_FIELD_BUFFERED_EXTERN(T) \
  extern template class FieldHistory<T>; \
  extern template class FieldBuffered<T>;
QVA_FIELD_TYPES(QVA_FIELD_BUFFERED_EXTERN)
#undef QVA_FIELD_BUFFERED_EXTERN
