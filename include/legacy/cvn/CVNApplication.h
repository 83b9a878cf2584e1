#pragma once
// The receiver of a hardware entry's callbacks (setApplicationSubscriber).
// Each model's application class derives from it and adds one callback per
// record kind of the model after these eight. Every callback runs on a
// library thread: the thread of the loop the hardware hangs on. The defaults
// are the library's own handling: nothing done, success (1, true) answered.

#include "legacy/cvn/CVN_Return.h"

namespace CVN_Controls32 {

class CVNApplication {
 public:
  virtual ~CVNApplication() = default;

  virtual int ProcessUpdates() { return 1; }
  virtual int ProcessSingleUpdate(CVN_Return) { return 1; }
  virtual int ProcessStatus(DeviceStatus) { return 1; }
  virtual int ProcessDeviceEvent(DeviceEvent*) { return 1; }
  virtual int ProcessDatabase(RTDatabase*) { return 1; }
  virtual bool ProcessTimesliceDatabase(RTDatabase*) { return true; }
  virtual int ProcessMap(RTMap*) { return 1; }
  virtual int ProcessDeviceDiagnostics(CVN_DeviceDiagnostics*) { return 1; }
};

}  // namespace CVN_Controls32
