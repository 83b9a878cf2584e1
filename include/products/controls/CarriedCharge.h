#pragma once
// The charge a dose session had delivered when the program last stopped
// (a crash, a power loss, a restart), given back at the next start of the
// program. The firmware starts again from nothing, but the accumulation
// store has kept the session's charge: that value is taken once, at the
// controller's initialisation, and from then on the controller shows the
// firmware's charge on top of it and doses only what is left of the
// prescription. Only the operator's Reset lets it go.
//
//   carried_.restore(*this, charge_accumulation);   // at initialisation
//   charge_accumulation.value.set(carried_.nC() + firmware_nC);
//   target = prescription_C - carried_.coulombs();
//
// Read on the control loop and on the threads that command the session;
// the value is one atomic.

#include <atomic>

class AnalogIO;
class Node;

class CarriedCharge {
 public:
  // Takes the restored value of `accumulation` (nC), when it holds a charge,
  // and records the interruption among the controller's notifications.
  void restore(const Node& controller, const AnalogIO& accumulation);
  // nC; 0 when nothing was carried over or after a Reset.
  double nC() const { return nc_.load(std::memory_order_relaxed); }
  double coulombs() const { return nC() * 1e-9; }
  bool any() const { return nC() != 0.0; }
  void clear() { nc_.store(0.0, std::memory_order_relaxed); }
  // Whether a new session may start over what is carried: a session of
  // control points cannot (the firmware doses them from the first, it cannot
  // take up a plan in the middle of a point), and neither can one whose
  // prescription the carried charge already reaches. A refusal is logged.
  bool allowsStart(const Node& controller, double prescription_nC, bool has_rows) const;

 private:
  std::atomic<double> nc_{0.0};
};
