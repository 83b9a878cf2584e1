#pragma once
// The BK790 of the legacy device library: a second-generation device with
// the common operations only. Its application class adds the callbacks of
// its two record kinds, whose layouts the library keeps to itself.

#include "legacy/cvn/CVNApplication.h"
#include "legacy/cvn/CVNDeviceG2.h"

namespace CVN_Controls32 {

struct BK790HardwareConfiguration;
struct BK790AuxiliaryReadbacks;

class BK790Application : public CVNApplication {
 public:
  virtual int ProcessHardwareConfiguration(BK790HardwareConfiguration*) { return 1; }
  virtual int ProcessAuxiliaryReadbacks(BK790AuxiliaryReadbacks*) { return 1; }
};

class BK790 : public CVNDeviceG2 {
 public:
  using CVNDeviceG2::CVNDeviceG2;
};

}  // namespace CVN_Controls32
