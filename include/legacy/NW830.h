#pragma once
// The NW830 of the legacy bridge: four currents, an X and Y position, analog
// inputs and outputs and a bias supply. Its data record ("in") is shown with
// every record stamped, so that a plot shows every acquisition; its output
// settings ("out": bias enable, voltage and limits) are written back whole
// when they change, the bias enable behind a permit with an interlock; its
// variable configuration ("config") is only kept.
//
// Records arrive on the library's thread, are copied and posted to
// "process_context". The library's status, message and timeslice callbacks
// reach the node as a BK790's do.

#include <vector>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IOArray.h"
#include "core/InterlockIO.h"
#include "core/PermitCommandIO.h"
#include "legacy/LegacyDevice.h"
#include "legacy/cvn/NW830.h"

class NW830 : public LegacyDevice, public CVN_Controls32::NW830Application {
 public:
  explicit NW830(const VTree& tree);
  ~NW830() override;

  // The common subscriptions, then the data at every acquisition and the
  // other record kinds whenever they change, whatever the update rate.
  bool addSubscriptions() override;
  // The four channels.
  std::vector<const IOBase*> subscriptionList() const override;

  int ProcessStatus(CVN_Controls32::DeviceStatus status) override;
  int ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) override;
  bool ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) override;
  // Each: 0 for a null record; else the record is posted and 1 answered.
  int ProcessData(const CVN_Controls32::NW830Data* record) override;
  int ProcessVariableConfiguration(const CVN_Controls32::NW830VariableConfiguration* record) override;
  int ProcessOutput(const CVN_Controls32::NW830Output* record) override;
  // Taken and left alone.
  int ProcessCalibration(const CVN_Controls32::NW830Calibrations* record) override;
  int ProcessHardwareConfiguration(const CVN_Controls32::NW830HardwareConfiguration* record) override;
  int ProcessAuxiliaryReadbacks(const CVN_Controls32::NW830AuxiliaryReadbacks* record) override;
  int ProcessCompensation(const CVN_Controls32::NW830Compensation* record) override;
  int ProcessDiagnostics(const CVN_Controls32::NW830Diagnostics* record) override;

  // The hardware as the library's NW830; null while unbound or of another kind.
  CVN_Controls32::NW830* nw830() const;

  LegacyDataStruct<CVN_Controls32::NW830Data> in;
  AnalogIO elapsed_time;
  AnalogIO delta_time;
  IOArray<AnalogIO, 4> channel_;
  IOArray<AnalogIO, 4> current_;
  IOArray<AnalogIO, 2> analog_in_;
  IOArray<AnalogIO, 4> analog_out_;
  AnalogIO x_position;
  AnalogIO y_position;
  AnalogIO bias_readback;

  LegacyDataStruct<CVN_Controls32::NW830Output> out;
  DigitalIO bias_enabled;
  PermitCommandIO bias_permit;
  InterlockIO bias_interlock;
  AnalogIO bias_voltage;
  AnalogIO bias_high_limit;
  AnalogIO bias_low_limit;

  LegacyDataStruct<CVN_Controls32::NW830VariableConfiguration> config;

 private:
  void onData();
  void onOutput();
  void writeOutput();
};
