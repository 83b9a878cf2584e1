#pragma once
// The hold of a relay or valve on the output it switches: outside writers
// (live-data sessions, "/io" writes, the local display) must not switch the
// output past the permit, so the output stays read-only while the hold
// lasts, even when another rule (a GPIO channel's output enable) clears the
// flag. Program code still sets the value; that is how the permit drives it.

#include "core/DigitalIO.h"
#include "core/Event.h"

// Holds an output IO read-only for outside writers while it lives.
class OutputOwnership {
 public:
  OutputOwnership() = default;
  ~OutputOwnership();
  OutputOwnership(const OutputOwnership&) = delete;
  OutputOwnership& operator=(const OutputOwnership&) = delete;

  // From now on the output stays read-only; its own setting comes back when
  // this object goes.
  void hold(DigitalIO& output);

 private:
  DigitalIO* output_ = nullptr;
  bool previous_ = false;
  Disconnector subscription_;
};

