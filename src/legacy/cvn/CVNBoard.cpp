#include "legacy/cvn/CVNBoard.h"

namespace CVN_Controls32 {

CVNBoard::CVNBoard(const HardwareEntry& entry) : CVNHardware(entry) {}

bool CVNBoard::Connect(CVN_Return& result) {
  logCall("Connect()");
  return operate("Connect", result);
}

bool CVNBoard::Initiate(CVN_Return& result) {
  logCall("Initiate()");
  return operate("Initiate", result);
}

bool CVNBoard::Abort(CVN_Return& result) {
  logCall("Abort()");
  return operate("Abort", result);
}

}  // namespace CVN_Controls32
