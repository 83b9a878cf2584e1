#pragma once
// The VL30 of the legacy bridge: a general-purpose interface with two
// analog and four digital inputs ("in"), two analog and four digital
// outputs ("out") and its input settings ("config"). A changed output or
// setting is sent on its own through the library's single-value setter; a
// value that arrives from the instrument is not sent back to it. The
// calibration and board value records are only kept.
//
// Records arrive on the library's thread, are copied and posted to
// "process_context", where each IO changes only when its value does. The
// library's status, message and timeslice callbacks reach the node as a
// BK790's do: without them a working instrument would show "disconnected"
// and have its link reset again and again.

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArrayNode.h"
#include "legacy/LegacyDevice.h"
#include "legacy/cvn/VL30.h"

class VL30 : public LegacyDevice, public CVN_Controls32::VL30Application {
 public:
  using Hardware = CVN_Controls32::VL30;

  explicit VL30(const VTree& tree);
  ~VL30() override;

  // The common subscriptions, then the data at the update period and the
  // other record kinds whenever they change.
  bool addSubscriptions() override;

  int ProcessStatus(CVN_Controls32::DeviceStatus status) override;
  int ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) override;
  bool ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) override;
  // Each: 0 for a null record; else the record is posted and 1 answered.
  int ProcessData(const Hardware::CVN_DataVL30* record) override;
  int ProcessConfiguration(const Hardware::CVN_ConfigurationVL30* record) override;
  int ProcessCalibration(const Hardware::CVN_CalibrationVL30* record) override;
  int ProcessBoardValue(const Hardware::CVN_ValueVL30* record) override;
  int ProcessBoardOutput(const Hardware::CVN_OutputVL30* record) override;

  // The hardware as the library's VL30; null while unbound or of another kind.
  Hardware* vl30() const;

  LegacyDataStruct<Hardware::CVN_DataVL30> in;
  IOArrayNode<AnalogIO, 2> analog;
  AnalogIO period;
  IOArrayNode<DigitalIO, 4> digital;
  LegacyDataStruct<Hardware::CVN_OutputVL30> out;
  IOArrayNode<AnalogIO, 2> dac;
  IOArrayNode<DigitalIO, 4> digOut;
  LegacyDataStruct<Hardware::CVN_ConfigurationVL30> config;
  IOArrayNode<IO<int>, 2> ranges;
  IOArrayNode<AnalogIO, 2> ramps;
  IOArrayNode<DigitalIO, 4> pols;
  LegacyDataStruct<Hardware::CVN_CalibrationVL30> calibration;
  LegacyDataStruct<Hardware::CVN_ValueVL30> board_value;

 private:
  void onData();
  void onOutput();
  void onConfiguration();
  void periodChanged();
};
