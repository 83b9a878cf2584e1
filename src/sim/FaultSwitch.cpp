/*
 * Hands out a chosen error for a set number of take() calls, then 0; a negative count goes on
 * until failNext() replaces it.
 */
#include "sim/FaultSwitch.h"

namespace sim {

void FaultSwitch::failNext(int count, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  remaining_ = count;
  error_ = error;
}

int FaultSwitch::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (remaining_ == 0) return 0;
  if (remaining_ > 0) --remaining_;
  return error_;
}

bool FaultSwitch::armed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remaining_ != 0;
}

}  // namespace sim
