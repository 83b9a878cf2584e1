#pragma once
// A context node whose thread fires a process event (20) at a configurable
// rate. Periodic work that need not be as strict as a routine subscribes to
// it and then runs on the service's own thread, serialised with everything
// else posted to that context. Socket nodes and the HID input derive from it;
// other nodes hold one as a member.
//
// One cycle: refresh the cached clock, fire the process event, yield, then arm
// a timer for period_ms; so a cycle lasts the subscribers' run time plus the
// period, and a new rate takes effect when the next timer is armed.
// period_ms = 1000 / rate - 1, truncated (rate 5 gives 199 ms).
//
// A rate that is not finite, not above 0, above 1 MHz or slower than one
// cycle a day is refused: the arithmetic would park the service for weeks (0
// saturates to 2^31 - 1 ms; -1, "inf" and 1e300 give about 49.7 days). The
// error is logged and the last good rate written back (core/PeriodGuard.h).
//
// Threads: the process event and its subscribers run on the service's thread;
// updatePeriod runs on the thread that writes rate.

#include <atomic>
#include <memory>

#include "core/AnalogIO.h"
#include "core/ContextNode.h"
#include "core/IO.h"

class Service : public ContextNode {
 public:
  static constexpr Events EVENT_PROCESS = static_cast<Events>(20);

  explicit Service(const VTree& tree);
  // Stops and joins the thread before the cycle timer goes.
  ~Service() override;

  // period_ms from the current rate; stamped and announced even when equal.
  void updatePeriod();
  // One cycle (on the service's thread).
  void processCycle();

  // The pause between two cycles for a rate: 1000 / rate - 1 ms, truncated
  // toward zero and saturated at the limits of int.
  static int periodFor(double rate);

  AnalogIO rate;
  IO<int> period_ms;

 private:
  struct CycleTimer;
  void start();

  std::unique_ptr<CycleTimer> timer_;
  std::atomic<double> lastGoodRate_{5.0};
};
