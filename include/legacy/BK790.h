#pragma once
// The BK790 of the legacy bridge: the plain legacy device, with the common
// status, buttons and connection handling and nothing of its own. Also the
// node of a board on a BK730's loop. The library's status, message and
// timeslice callbacks reach the node; its two record kinds stay with the
// library.

#include "legacy/LegacyDevice.h"
#include "legacy/cvn/BK790.h"

class BK790 : public LegacyDevice, public CVN_Controls32::BK790Application {
 public:
  explicit BK790(const VTree& tree);
  ~BK790() override;

  int ProcessStatus(CVN_Controls32::DeviceStatus status) override;
  int ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) override;
  bool ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) override;

  bool addSubscriptions() override;

  // The hardware as the library's BK790; null while unbound or of another kind.
  CVN_Controls32::BK790* bk790() const;
};
