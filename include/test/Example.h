#pragma once
// The smallest complete node, a pattern for writing nodes ("example"): a
// counter, an analog value computed from it, a periodic service that drives
// both, a change handler and an initialisation handler. Once initialised the
// counter holds 1 and the analog value 0; every second the counter grows by
// one and the analog value follows at half of it.
//
// Threads: the service's process handler runs on the service's thread; the
// change handler on the thread that sets the counter; the initialisation
// handler on the thread of the start passes.

#include <atomic>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/Service.h"

class Example : public Component {
 public:
  explicit Example(const VTree& tree);
  ~Example() override;

  // Logs "[my_counter] changed " and the new value.
  void onCounterChanged();
  // Sets the counter to 1 (no change when it holds 1 already).
  void onInitialized();
  // One step of the service: the counter up by one, the analog value to half.
  void onProcess();

  IO<int> my_counter;
  AnalogIO my_analog;
  Service my_service;

 private:
  // The service starts with the tree, before this node's initialisation
  // handler: its cycles count only from the counter's first value on.
  std::atomic<bool> counting_{false};
};
