#pragma once
// A board on a loop controller: connected and driven synchronously; its
// streams are subscribed through a second-generation device.

#include "legacy/cvn/CVNHardware.h"

namespace CVN_Controls32 {

class CVNBoard : public CVNHardware {
 public:
  explicit CVNBoard(const HardwareEntry& entry);

  bool Connect(CVN_Return& result);
  // Both have completed at the instrument when they return.
  bool Initiate(CVN_Return& result);
  bool Abort(CVN_Return& result);
};

}  // namespace CVN_Controls32
