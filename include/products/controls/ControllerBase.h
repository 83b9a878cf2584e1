#pragma once
// The base of the process controllers that a device runs: the device lists
// its direct controller children on its "Process" tab. The session control,
// register block, control points and renderings of the controllers build on
// it; here it is the component that the device recognises, the time between
// the samples it works on, and the lock with which a board that reconfigures
// the acquisition keeps the controller from writing its PRU register block
// with half-changed scaling.
//
// Threads: the lock flag is an atomic; the board takes it on its setting
// thread while the controller's cycle may read it on another.

#include <atomic>

#include "core/AnalogIO.h"
#include "core/Component.h"

class ControllerBase : public Component {
 public:
  explicit ControllerBase(const VTree& tree);
  ~ControllerBase() override;

  void lockRegisters() { registers_locked_.store(true, std::memory_order_release); }
  void unlockRegisters() { registers_locked_.store(false, std::memory_order_release); }
  bool registersLocked() const { return registers_locked_.load(std::memory_order_acquire); }

  // Holds the lock for its own lifetime, so that a throwing reconfiguration
  // never leaves the controller locked.
  class RegisterLock {
   public:
    explicit RegisterLock(ControllerBase* controller) : controller_(controller) {
      if (controller_) controller_->lockRegisters();
    }
    ~RegisterLock() {
      if (controller_) controller_->unlockRegisters();
    }
    RegisterLock(const RegisterLock&) = delete;
    RegisterLock& operator=(const RegisterLock&) = delete;

   private:
    ControllerBase* controller_;
  };

 private:
  std::atomic<bool> registers_locked_{false};

 public:
  AnalogIO delta_time;
};
