#pragma once
// A pointer to an IO of values whose changes it passes on: every change of
// the target's value, and every change of target (found or lost), fires
// event 53 on the reference, so that an owner recomputes what it derives
// from the target's value.

#include "core/IO.h"
#include "core/PointerIO.h"

template <typename T>
class ReferenceIO : public PointerIO<IO<T>> {
 public:
  static constexpr Events EVENT_REFERENCE_CHANGED = static_cast<Events>(53);

  explicit ReferenceIO(const VTree& tree) : PointerIO<IO<T>>(tree) {
    this->get(PointerIO<IO<T>>::EVENT_POINTER_FOUND).connect([this] { updateReference(); });
    this->get(PointerIO<IO<T>>::EVENT_POINTER_LOST).connect([this] { updateReference(); });
  }
  ~ReferenceIO() override { subscription_(); }

  // Moves the value subscription to the current target and fires 53 once.
  void updateReference() {
    subscription_();
    subscription_ = Disconnector();
    if (IO<T>* io = this->target())
      subscription_ = io->get(EVENT_VALUE_CHANGED).connect([this] { this->emit(EVENT_REFERENCE_CHANGED); });
    this->emit(EVENT_REFERENCE_CHANGED);
  }

 private:
  Disconnector subscription_;
};
