#pragma once
// The VL70 of the legacy bridge: a high-density interface with eight analog
// and eight digital inputs ("in"), eight analog and eight digital outputs
// with the input averaging period ("out") and the input polarities
// ("config"). A changed output or setting is sent on its own through the
// library's single-value setter; a value that arrives from the instrument is
// not sent back to it. The analog inputs are stamped on every data record,
// so that a plot shows every acquisition; the calibration and board value
// records are not taken.
//
// Records arrive on the library's thread, are copied and posted to
// "process_context". The library's status, message and timeslice callbacks
// reach the node as a BK790's do.

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IOArray.h"
#include "legacy/LegacyDevice.h"
#include "legacy/cvn/VL70.h"

class VL70 : public LegacyDevice, public CVN_Controls32::VL70Application {
 public:
  using Hardware = CVN_Controls32::VL70;

  explicit VL70(const VTree& tree);
  ~VL70() override;

  // The common subscriptions, then the data at the update period and the
  // other record kinds whenever they change.
  bool addSubscriptions() override;

  int ProcessStatus(CVN_Controls32::DeviceStatus status) override;
  int ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) override;
  bool ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) override;
  // Each: 0 for a null record; else the record is posted and 1 answered.
  int ProcessData(const Hardware::CVN_DataVL70* record) override;
  int ProcessConfiguration(const Hardware::CVN_ConfigurationVL70* record) override;
  int ProcessBoardOutput(const Hardware::CVN_OutputVL70* record) override;
  // 1, and nothing done, also for a null record.
  int ProcessCalibration(const Hardware::CVN_CalibrationVL70* record) override;
  int ProcessBoardValue(const Hardware::CVN_ValueVL70* record) override;

  // The hardware as the library's VL70; null while unbound or of another kind.
  Hardware* vl70() const;

  LegacyDataStruct<Hardware::CVN_DataVL70> in;
  IOArray<AnalogIO, 8> analog_;
  IOArray<DigitalIO, 8> digital_;
  LegacyDataStruct<Hardware::CVN_OutputVL70> out;
  AnalogIO period;
  IOArray<AnalogIO, 8> dac;
  IOArray<DigitalIO, 8> digOut;
  LegacyDataStruct<Hardware::CVN_ConfigurationVL70> config;
  IOArray<DigitalIO, 8> pols;
  LegacyDataStruct<Hardware::CVN_CalibrationVL70> calibration;
  LegacyDataStruct<Hardware::CVN_ValueVL70> board_value;

 private:
  void onData();
  void onOutput();
  void onConfiguration();
  void periodChanged();
};
