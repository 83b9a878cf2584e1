#pragma once
// The BK730 of the legacy bridge: a loop controller whose boards are legacy
// devices in a child component of this node. It subscribes nothing and
// connects in its own way: the loop in host mode, connected, its boards
// connected with their nodes as subscribers, fast update on, the loop
// connected again. Its status, message and timeslice callbacks reach the
// node, as a BK790's do.

#include "legacy/LegacyDevice.h"
#include "legacy/cvn/BK730.h"

class BK730 : public LegacyDevice, public CVN_Controls32::CVNApplication {
 public:
  explicit BK730(const VTree& tree);
  ~BK730() override;

  int ProcessStatus(CVN_Controls32::DeviceStatus status) override;
  int ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) override;
  bool ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) override;

  bool addSubscriptions() override;
  // Answers true in every case; failures are logged. The attempt ends here
  // (connecting cleared, connect time now), so that the automatic
  // reconnection keeps trying.
  bool openConnection() override;

  // The hardware as the library's BK730; null while unbound or of another kind.
  CVN_Controls32::BK730* bk730() const;
};
