#pragma once
// The DL620 of the legacy bridge: a four-channel biased counter. Its five
// record kinds are held by struct nodes: the acquired counts ("in"), the
// variable configuration ("config"), the test pulse settings ("pulse"), the
// auxiliary readbacks ("aux") and the hardware configuration ("hw"). A
// user's change of "config" sends the whole configuration and initiates an
// acquisition with it; a change of "pulse" sends the test pulse settings.
//
// Records arrive on the library's thread, are copied and posted to
// "process_context", where the IOs change: some on change, the time and
// the counts (and the bias readbacks) on every record, so that a plot
// shows every acquisition. The library's status, message and timeslice
// callbacks reach the node as a BK790's do.

#include <vector>

#include "core/AnalogIO.h"
#include "core/CounterIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "legacy/LegacyDevice.h"
#include "legacy/cvn/DL620.h"

class DL620 : public LegacyDevice, public CVN_Controls32::DL620Application {
 public:
  explicit DL620(const VTree& tree);
  ~DL620() override;

  // The common subscriptions, then the data at the update period and the
  // other record kinds whenever they change.
  bool addSubscriptions() override;
  // The four counters.
  std::vector<const IOBase*> subscriptionList() const override;

  int ProcessStatus(CVN_Controls32::DeviceStatus status) override;
  int ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) override;
  bool ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) override;
  // Each: 0 for a null record; else the record is posted and 1 answered.
  int ProcessData(const CVN_Controls32::DL620Data* record) override;
  int ProcessVariableConfiguration(const CVN_Controls32::DL620VariableConfiguration* record) override;
  int ProcessTestPulseConfiguration(const CVN_Controls32::DL620TestPulseConfiguration* record) override;
  int ProcessAuxiliaryReadbacks(const CVN_Controls32::DL620AuxiliaryReadbacks* record) override;
  int ProcessHardwareConfiguration(const CVN_Controls32::DL620HardwareConfiguration* record) override;

  // The hardware as the library's DL620; null while unbound or of another kind.
  CVN_Controls32::DL620* dl620() const;

  LegacyDataStruct<CVN_Controls32::DL620Data> in;
  AnalogIO in_elapsed_time;
  AnalogIO in_delta_time;
  IOArray<CounterIO, 4> channel_;
  IO<unsigned long long> in_integration_time;
  IO<unsigned char> trigger_count;
  IOArray<DigitalIO, 4> overrange_;

  LegacyDataStruct<CVN_Controls32::DL620VariableConfiguration> config;
  DigitalIO accumulation_mode;
  IO<unsigned long long> config_integration_time;
  IO<unsigned long long> buffer_size;
  IO<unsigned long long> burst_count;
  IO<int> dead_time;
  IOArray<AnalogIO, 4> lower_discriminator_;
  IOArray<AnalogIO, 4> upper_discriminator_;
  IOArray<DigitalIO, 4> bias_enable_;
  IOArray<AnalogIO, 4> bias_;
  IOArray<AnalogIO, 4> analog_out_;

  LegacyDataStruct<CVN_Controls32::DL620TestPulseConfiguration> pulse;
  IOArray<DigitalIO, 4> test_pulse_enable_;
  IO<int> period;
  IO<int> width;

  LegacyDataStruct<CVN_Controls32::DL620AuxiliaryReadbacks> aux;
  IOArray<AnalogIO, 4> bias_readback_;
  IOArray<AnalogIO, 4> bias_readback_current_;
  IO<int> encoder_count;

  LegacyDataStruct<CVN_Controls32::DL620HardwareConfiguration> hw;
  IOArray<DigitalIO, 4> bias_supply_vi_;
  IOArray<IO<int>, 4> max_bias_;

 private:
  void onData();
  void onConfiguration();
  void onTestPulse();
  void onAuxiliary();
  void onHardware();
  void writeConfiguration();
  void writeTestPulse();
};
