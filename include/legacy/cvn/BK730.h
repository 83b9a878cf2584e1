#pragma once
// The BK730 of the legacy device library: a loop controller with boards on
// its loop. Before it is connected it must be in host mode (the loop takes
// its orders from this host, not from its own schedule); fast update makes
// its boards report at the loop's own pace.

#include "legacy/cvn/CVNLoopController.h"

namespace CVN_Controls32 {

class BK730 : public CVNLoopController {
 public:
  using CVNLoopController::CVNLoopController;

  // Whether the controller is in host mode (the instrument's setting
  // "host mode"); false when it cannot be asked.
  bool IsHostMode();
  // Puts the controller in host mode (non-zero) or out of it; false when it
  // cannot be reached.
  bool SetHostMode(int on);
  // Fast update of the boards: `board` 0 for every board, else its number;
  // the boards report every `divider` loop cycles. The instrument keeps the
  // three as its settings "fast update", "fast update board" and "fast
  // update divider".
  bool EnableFastUpdate(bool enable, int board, int divider, CVN_Return& result);
};

}  // namespace CVN_Controls32
