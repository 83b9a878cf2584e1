#pragma once
// The buffered subscription of a field: sends every sample that the field's
// history ring recorded since the previous update, oldest first, instead of
// only the current value. While it exists it counts as a reader of the ring,
// which therefore records; it must be destroyed before its field.
//
// An update is beginUpdate (the ring's write count becomes the end of what is
// sent), hasUpdate / writeJSON, then endUpdate (the ring was read, recording
// goes on). Samples are copied out of the ring in short locked chunks and
// written outside the lock.

#include <cstdint>
#include <string>
#include <vector>

#include "core/FieldBuffered.h"
#include "core/subs/FieldSubscription.h"

template <typename T>
class FieldSubscriptionBuffered : public FieldSubscription {
 public:
  // `start` is the ring's write count when the field registered this reader.
  FieldSubscriptionBuffered(FieldBuffered<T>& field, const SubscriptionOptions& options, std::uint64_t start);
  ~FieldSubscriptionBuffered() override;

  void beginUpdate() override;
  void endUpdate() override;
  // As a plain subscription answers it (the time stamp moved since the last
  // send, or nothing was sent yet), and also while samples are pending that
  // share the stamp last sent. So a steady value gets its first sample and a
  // value written from text or JSON, which records no sample, still arrives.
  bool hasUpdate() override;
  // The key and ":", then "[" and the pending samples "[value,time]" joined
  // by "," and "]" (at most the newest ring-length ones; a sample of time 0
  // with the type's zero value); with nothing pending, the current sample as a
  // plain subscription writes it. Samples older than the one last sent are
  // skipped. The read position moves to the noted end.
  void writeJSON(std::string& out) override;

  std::uint64_t readIndex() const { return read_; }
  std::uint64_t endIndex() const { return end_; }

 private:
  FieldHistory<T>* history_;
  std::uint64_t read_;
  std::uint64_t end_;
  // Reused between updates, so that a steady stream of samples allocates once.
  std::vector<typename FieldHistory<T>::Sample> pending_;
};

#define QVA_FIELD_SUBSCRIPTION_BUFFERED_EXTERN(T) extern template class FieldSubscriptionBuffered<T>;
QVA_FIELD_TYPES(QVA_FIELD_SUBSCRIPTION_BUFFERED_EXTERN)
#undef QVA_FIELD_SUBSCRIPTION_BUFFERED_EXTERN
