#include "legacy/cvn/CVNLoopController.h"

#include "SystemCore.h"

namespace CVN_Controls32 {

CVNLoopController::CVNLoopController(const HardwareEntry& entry) : CVNHardware(entry) {}

bool CVNLoopController::Start() {
  auto core = this->core();
  if (!core) return false;
  return core->startLoop(this);
}

bool CVNLoopController::Connect(CVN_Return& result) {
  logCall("Connect()");
  return operate("Connect", result);
}

}  // namespace CVN_Controls32
