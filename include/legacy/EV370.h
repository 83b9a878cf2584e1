#pragma once
// The EV370 of the legacy bridge: a 128-channel current integrator. Its
// data record ("in": the channel currents, the charge and remaining dose of
// its HCC group, two analog and four digital inputs) and its variable
// configuration ("config") are shown; nothing is sent to the instrument.
// "perf/data_rate" measures how often data records arrive.
//
// Records arrive on the library's thread, are copied and posted to
// "process_context", where each IO changes only when its value does. The
// data rate is measured on the library's thread. The library's status,
// message and timeslice callbacks reach the node as a BK790's do: without
// them a working instrument would show "disconnected" and have its link
// reset again and again.

#include <atomic>
#include <cstdint>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IOArrayNode.h"
#include "legacy/LegacyDevice.h"
#include "legacy/cvn/EV370.h"

class EV370 : public LegacyDevice, public CVN_Controls32::EV370Application {
 public:
  // The clock of the data rate, in ns; tests put their own.
  using Clock = std::uint64_t (*)();
  static std::atomic<Clock> data_clock;

  explicit EV370(const VTree& tree);
  ~EV370() override;

  // The common subscriptions, then the data at every acquisition and the
  // other record kinds whenever they change, whatever the update rate.
  bool addSubscriptions() override;

  int ProcessStatus(CVN_Controls32::DeviceStatus status) override;
  int ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) override;
  bool ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) override;
  // Measures the data rate, also for a null record; then 0 for a null
  // record, else the record is posted and 1 answered.
  int ProcessData(const CVN_Controls32::EV370Data* record) override;
  int ProcessVariableConfiguration(const CVN_Controls32::EV370VariableConfiguration* record) override;

  Component perf;
  AnalogIO data_rate;
  LegacyDataStruct<CVN_Controls32::EV370Data> in;
  IOArrayNode<AnalogIO, 128> channels;
  Component hcc;
  AnalogIO hcc_data;
  AnalogIO dose_remaining;
  IOArrayNode<AnalogIO, 2> analog_in;
  IOArrayNode<DigitalIO, 4> digital_in;
  LegacyDataStruct<CVN_Controls32::EV370VariableConfiguration> config;
  AnalogIO integration_time;
  DigitalIO buffered_acquisition;

 private:
  void onData();
  void onConfiguration();

  // The clock reading of the last data callback; 0 before the first.
  std::uint64_t last_data_ns_ = 0;
};
