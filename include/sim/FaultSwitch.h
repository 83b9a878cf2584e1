#pragma once
// A switch that makes simulated operations fail the way the hardware or the
// operating system would: the next N operations, or every one until cleared,
// fail with a chosen error number.

#include <cerrno>
#include <mutex>

namespace sim {

class FaultSwitch {
 public:
  // count < 0 fails every operation until clear().
  void failNext(int count, int error = EIO);
  void failAlways(int error = EIO) { failNext(-1, error); }
  void clear() { failNext(0); }

  // The error the next operation fails with (consumed), or 0 when it goes through.
  int take();
  bool armed() const;

 private:
  mutable std::mutex mutex_;
  int remaining_ = 0;
  int error_ = EIO;
};

}  // namespace sim
