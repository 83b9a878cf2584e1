/*
 * Shows the readings of an NW830 and lets its bias output be set. Data, configuration and output
 * records go through postRecord to the components "in", "config" and "out", and signals lead from
 * there to onData and onOutput. The way back starts with kWriteRequest on "out": writeOutput fills
 * the same output record that onOutput reads, sends it and initiates the device. Settings
 * therefore reflect what the device last reported until someone changes them.
 */
#include "legacy/NW830.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<NW830> NW830_registration("nw830");

}  // namespace

// Members are built in the order the class declares them, so a parent has to be declared before
// the children that take its address, and bias_enabled before bias_permit, which is given it.
NW830::NW830(const VTree& tree)
    : LegacyDevice(tree),
      in(member::tree(this, "in").set("hidden", "true")),
      elapsed_time(member::tree(&in, "elapsed_time", nullptr, "The time since the start of this acquisition.")
                       .set("units", "s")
                       .set("format", "0.1f")
                       .set("icon", "schedule")
                       .set("readonly", "true")),
      delta_time(member::tree(&in, "delta_time", "Delta Time", "The time difference between the last two samples.")
                     .set("units", "s")
                     .set("format", "0.3s")
                     .set("icon", "schedule")
                     .set("readonly", "true")),
      channel_(member::tree(&in, "channel_")
                   .set("units", "A")
                   .set("format", "0.3s")
                   .set("value", "0")
                   .set("readonly", "true")),
      current_(member::tree(&in, "current_")
                   .set("units", "A")
                   .set("format", "0.3s")
                   .set("value", "0")
                   .set("readonly", "true")
                   .set("hidden", "true")),
      analog_in_(member::tree(&in, "analog_in_").set("units", "V").set("value", "0").set("readonly", "true")),
      analog_out_(member::tree(&in, "analog_out_").set("units", "V").set("value", "0").set("readonly", "true")),
      x_position(member::tree(&in, "x_position", "X Position").set("value", "0").set("readonly", "true")),
      y_position(member::tree(&in, "y_position", "Y Position").set("value", "0").set("readonly", "true")),
      bias_readback(member::tree(&in, "bias_readback", "Bias")
                        .set("units", "V")
                        .set("format", ".1f")
                        .set("value", "0")
                        .set("readonly", "true")),
      out(member::tree(this, "out", "Output", "Adjust device output settings.").set("icon", "flash_on")),
      bias_enabled(member::tree(&out, "bias_enabled").set("hidden", "true")),
      bias_permit(member::tree(&out, "bias_permit"), bias_enabled),
      bias_interlock(member::tree(&bias_permit, "bias_interlock", nullptr,
                                  "Conditions required for enabling the bias voltage.")),
      bias_voltage(member::tree(&out, "bias_voltage").set("store", "session").set("units", "V")),
      bias_high_limit(
          member::tree(&out, "bias_high_limit").set("units", "V").set("store", "session").set("hidden", "true")),
      bias_low_limit(
          member::tree(&out, "bias_low_limit").set("units", "V").set("store", "session").set("hidden", "true")),
      config(member::tree(this, "config", nullptr, "Adjust device configurations and settings.").set("icon", "tune")) {
  // The permit is named after the device, whose label the configuration gives.
  get(EVENT_NODE_INITIALIZED).connect([this] { bias_permit.label.set(getLabel() + " Bias Enable"); });
  in.get(kRecordReceived).connect([this] { onData(); });
  out.get(kRecordReceived).connect([this] { onOutput(); });
  // Writing hangs on this signal and not on the values themselves, so the values that onOutput
  // sets from a record do not reach writeOutput by this route.
  out.get(kWriteRequest).connect([this] { writeOutput(); });
}

// Needed here because queued jobs may still use "in" and "out", which are destroyed before the
// base destructor runs.
NW830::~NW830() { release(); }

bool NW830::addSubscriptions() {
  LegacyDevice::addSubscriptions();
  using Hardware = CVN_Controls32::NW830;
  subscribe(Hardware::kDataUpdate, 1);
  // The ids are named one by one, so an id new to the library is not subscribed until it is added
  // here.
  for (int id : {Hardware::kVariableConfigurationUpdate, Hardware::kAuxiliaryReadbacksUpdate, Hardware::kOutputUpdate,
                 Hardware::kCompensationUpdate, Hardware::kCalibrationUpdate, Hardware::kHardwareConfigurationUpdate,
                 Hardware::kDiagnosticsUpdate})
    subscribe(id, -1);
  return true;
}

std::vector<const IOBase*> NW830::subscriptionList() const {
  // These four values are plotted on the device page. The pointers lead to members of this node
  // and are valid only as long as it lives.
  return {&channel_[0], &channel_[1], &channel_[2], &channel_[3]};
}

int NW830::ProcessStatus(CVN_Controls32::DeviceStatus status) { return onStatus(status) ? 1 : 0; }

int NW830::ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) { return onMessage(event) ? 1 : 0; }

bool NW830::ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) { return acceptsUpdates(database); }

int NW830::ProcessData(const CVN_Controls32::NW830Data* record) {
  return postRecord(record, in);
}

int NW830::ProcessVariableConfiguration(const CVN_Controls32::NW830VariableConfiguration* record) {
  return postRecord(record, config);
}

int NW830::ProcessOutput(const CVN_Controls32::NW830Output* record) {
  return postRecord(record, out);
}

// This record and the four below are acknowledged with 1 without being read, although
// addSubscriptions asks for their updates.
int NW830::ProcessCalibration(const CVN_Controls32::NW830Calibrations*) { return 1; }
int NW830::ProcessHardwareConfiguration(const CVN_Controls32::NW830HardwareConfiguration*) { return 1; }
int NW830::ProcessAuxiliaryReadbacks(const CVN_Controls32::NW830AuxiliaryReadbacks*) { return 1; }
int NW830::ProcessCompensation(const CVN_Controls32::NW830Compensation*) { return 1; }
int NW830::ProcessDiagnostics(const CVN_Controls32::NW830Diagnostics*) { return 1; }

void NW830::onData() {
  const auto& data = in.data;
  // Read before the new time is stored; afterwards the difference would be 0.
  const double before = elapsed_time.value.get();
  // Seconds and nanoseconds are joined in a double: 12 s and 500,000,000 ns make 12.5. If the
  // value before was 12.4, delta_time becomes 0.1.
  const double elapsed = static_cast<double>(data.elapsedSeconds) + static_cast<double>(data.elapsedNanoseconds) * 1e-9;
  elapsed_time.value.setAlways(elapsed);
  delta_time.value.setAlways(elapsed - before);
  // The counts in these loops are fixed, so they have to stay within both the record's arrays and
  // the value arrays.
  for (std::size_t k = 0; k < 4; ++k) current_[k].value.setAlways(static_cast<double>(data.currents[k]));
  for (std::size_t k = 0; k < 4; ++k) channel_[k].value.setAlways(static_cast<double>(data.channels[k]));
  x_position.value.setAlways(static_cast<double>(data.xPosition));
  y_position.value.setAlways(static_cast<double>(data.yPosition));
  for (std::size_t k = 0; k < 2; ++k) analog_in_[k].value.setAlways(static_cast<double>(data.analogIn[k]));
  for (std::size_t k = 0; k < 4; ++k) analog_out_[k].value.setAlways(static_cast<double>(data.analogOut[k]));
  bias_readback.value.setAlways(static_cast<double>(data.biasReadback));
}

// Brings the settings in line with the output record the device reported, limits included.
void NW830::onOutput() {
  const auto& data = out.data;
  // Only the lowest bit counts: 3 reads as enabled, 2 as disabled.
  bias_enabled.value.set((data.biasEnable & 1) != 0);
  bias_voltage.value.set(static_cast<double>(data.biasVoltage));
  bias_high_limit.value.set(static_cast<double>(data.biasHighLimit));
  bias_low_limit.value.set(static_cast<double>(data.biasLowLimit));
}

void NW830::writeOutput() {
  // Works on the stored record and not a fresh one, so fields not assigned here go back to the
  // device as they were last held.
  auto& data = out.data;
  data.biasEnable = bias_enabled.value.get() ? 1 : 0;
  // The record holds single precision, so a setting such as 0.1 is sent as the nearest float.
  data.biasVoltage = static_cast<float>(bias_voltage.value.get());
  data.biasHighLimit = static_cast<float>(bias_high_limit.value.get());
  data.biasLowLimit = static_cast<float>(bias_low_limit.value.get());
  // Without a bound NW830 nothing is sent, but the stored record has already changed.
  if (auto* device = nw830()) device->SetOutput(data);
  // Follows SetOutput, so that the device has the new settings when it is initiated.
  initiate();
}

// Null when the node is unbound or bound to another type, so callers test it before use.
CVN_Controls32::NW830* NW830::nw830() const { return dynamic_cast<CVN_Controls32::NW830*>(hardware()); }
