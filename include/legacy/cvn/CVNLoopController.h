#pragma once
// A loop controller: the hardware entries of its loop hang on it, and its
// thread, started by `Start`, delivers their status and record streams. It
// is a hardware entry itself, on its own loop.

#include "legacy/cvn/CVNHardware.h"

namespace CVN_Controls32 {

class CVNLoopController : public CVNHardware {
 public:
  explicit CVNLoopController(const HardwareEntry& entry);

  // Starts the loop's thread; true when it runs (also when it ran already).
  bool Start();
  bool Connect(CVN_Return& result);
};

}  // namespace CVN_Controls32
