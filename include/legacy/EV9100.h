#pragma once
// The EV9100 of the legacy bridge: 32 inputs and the acquisition time of
// its data record, shown under "in" as "data_in/1" to "data_in/32" and
// "time". The record arrives on the library's thread, is copied and posted
// to "process_context", where the IOs change (each only when its value
// does). The library's status, message and timeslice callbacks reach the
// node, as a BK790's do: without them a working instrument would show
// "disconnected" and have its link reset again and again.

#include "core/AnalogIO.h"
#include "core/IOArrayNode.h"
#include "legacy/LegacyDevice.h"
#include "legacy/cvn/EV9100.h"

class EV9100 : public LegacyDevice, public CVN_Controls32::EV9100Application {
 public:
  using Record = CVN_Controls32::EV9100::CVN_DataEV9100;

  explicit EV9100(const VTree& tree);
  ~EV9100() override;

  int ProcessStatus(CVN_Controls32::DeviceStatus status) override;
  int ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) override;
  bool ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) override;
  // 0 for a null record; else the record is posted and 1 answered.
  int ProcessData(const Record* record) override;

  // The common subscriptions, then the data record at every acquisition,
  // whatever the update rate.
  bool addSubscriptions() override;

  // The hardware as the library's EV9100; null while unbound or of another kind.
  CVN_Controls32::EV9100* ev9100() const;

  LegacyDataStruct<Record> in;
  IOArrayNode<AnalogIO, 32> data_in;
  AnalogIO time;

 private:
  void onRecord();
};
