/*
 * Mirrors a four-channel counter between device records and IO values. Each Process method for a
 * record posts it to one of five groups, in, config, pulse, aux or hw; the group's kRecordReceived
 * signal then runs the matching method, which copies the record's fields into the IOs. Going the
 * other way, kWriteRequest on config or pulse gathers the IO values back into that group's record
 * and sends it to the hardware. Those two records are shared by both directions, so a unit
 * conversion in one has to be reversed in the other.
 */
#include "legacy/DL620.h"

#include <cstdint>

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<DL620> DL620_registration("dl620");

using CVN_Controls32::DL620Data;
using CVN_Controls32::DL620VariableConfiguration;

// An element tree of one of the arrays: its name prefix and detail.
VTree array_tree(Vertex* parent, const char* prefix, const char* detail) {
  return member::tree(parent, prefix, nullptr, detail);
}

// The IO's value as a flag word of the records.
std::int32_t flag(const DigitalIO& io) { return io.value.get() ? 1 : 0; }

}  // namespace

// The groups must exist before their members, whose trees take the group's address as parent. C++
// builds members in the order the header declares them, not in the order of this list, so in,
// config, pulse, aux and hw have to be declared ahead of what they hold.
DL620::DL620(const VTree& tree)
    : LegacyDevice(VTree(tree.parent()).merge(tree).set("detail", "4 Channel Biased Counter")),
      in(member::tree(this, "in").set("hidden", "true")),
      in_elapsed_time(member::tree(&in, "elapsed_time", "Elapsed Time", "The time since the start of this acquisition.")
                          .set("units", "s")
                          .set("format", "0.1f")
                          .set("icon", "schedule")
                          .set("readonly", "true")),
      in_delta_time(member::tree(&in, "delta_time", "Delta Time", "The time difference between the last two samples.")
                        .set("units", "s")
                        .set("format", "0.3s")
                        .set("icon", "schedule")
                        .set("readonly", "true")),
      channel_(array_tree(&in, "channel_", "The counts on this channel.")
                   .set("readonly", "true")
                   .set("reset_button/hidden", "true")),
      in_integration_time(
          member::tree(&in, "integration_time", "Integration Time", "The time between each data acquisition period.")
              .set("units", "μs")
              .set("icon", "schedule")
              .set("readonly", "true")
              .set("hidden", "true")),
      trigger_count(member::tree(&in, "trigger_count", "Trigger Count").set("readonly", "true")),
      overrange_(array_tree(&in, "overrange_", "True is this channel has rolled over at least once.")
                     .set("readonly", "true")
                     .set("hidden", "true")),
      config(member::tree(this, "config", "Configuration", "Adjust device configurations and settings.")
                 .set("icon", "tune")),
      accumulation_mode(member::tree(&config, "accumulation_mode", "Accumulate",
                                     "Accumulate counts for every channel instead of resetting for every acquisition.")
                            .set("icon", "show_chart")),
      config_integration_time(member::tree(&config, "integration_time", "Integration Time",
                                           "The time in between each count acquisition for all channels.")
                                  .set("icon", "schedule")
                                  .set("units", "μs")),
      buffer_size(member::tree(&config, "buffer_size", "Buffer Size", "The size of the buffer used to store data.")),
      burst_count(
          member::tree(&config, "burst_count", "Burst Count", "The number of times to repeat the burst acquisition.")),
      dead_time(member::tree(&config, "dead_time", "Dead Time", "The dead time correction factor.")),
      lower_discriminator_(array_tree(&config, "lower_discriminator_", "The lower discriminator on this channel.")
                               .set("icon", "vertical_align_bottom")
                               .set("units", "V")
                               .set("store", "session")),
      upper_discriminator_(array_tree(&config, "upper_discriminator_", "The upper discriminator on this channel.")
                               .set("icon", "vertical_align_top")
                               .set("units", "V")
                               .set("store", "session")),
      bias_enable_(array_tree(&config, "bias_enable_", "Enable bias voltage output.").set("icon", "flash_on")),
      bias_(array_tree(&config, "bias_", "Bias voltage command value.")
                .set("icon", "flash_on")
                .set("units", "V")
                .set("store", "session")),
      analog_out_(array_tree(&config, "analog_out_", "Analog out voltage command value").set("units", "V")),
      pulse(member::tree(this, "pulse", "Test Pulse", "Adjust test pulse settings.").set("icon", "tune")),
      test_pulse_enable_(member::tree(&pulse, "test_pulse_enable_")),
      period(member::tree(&pulse, "period", "Pulse Period", "The period of the test pulse.").set("units", "ns")),
      width(member::tree(&pulse, "width", "Pulse Width", "The width of the test pulse.").set("units", "ns")),
      aux(member::tree(this, "aux")),
      bias_readback_(array_tree(&aux, "bias_readback_", "Internal readback of the bias output.")
                         .set("units", "V")
                         .set("format", ".1f")
                         .set("readonly", "true")),
      bias_readback_current_(
          array_tree(&aux, "bias_readback_current_", "Internal readback of the load current on the bias output.")
              .set("units", "A")
              .set("format", ".6f")
              .set("readonly", "true")),
      encoder_count(
          member::tree(&aux, "encoder_count", "Encoder Count", "Internal readback of the encoder count.")
              .set("readonly", "true")),
      hw(member::tree(this, "hw")),
      bias_supply_vi_(array_tree(&hw, "bias_supply_vi_", "The bias supply type.").set("readonly", "true")),
      max_bias_(array_tree(&hw, "max_bias_", "The maximum bias voltage.").set("readonly", "true")) {
  // One name per channel: a channel_ array longer than four would read past this table.
  const char* const colours[] = {"blue", "red", "green", "gold"};
  for (std::size_t k = 0; k < channel_.size(); ++k) channel_[k].color.set(colours[k]);

  // Each group's signal leads to the method that reads that group's data. The handlers capture
  // this, so they must not run once the node is destroyed.
  in.get(kRecordReceived).connect([this] { onData(); });
  config.get(kRecordReceived).connect([this] { onConfiguration(); });
  pulse.get(kRecordReceived).connect([this] { onTestPulse(); });
  aux.get(kRecordReceived).connect([this] { onAuxiliary(); });
  hw.get(kRecordReceived).connect([this] { onHardware(); });
  config.get(kWriteRequest).connect([this] { writeConfiguration(); });
  pulse.get(kWriteRequest).connect([this] { writeTestPulse(); });
}

DL620::~DL620() { release(); }

bool DL620::addSubscriptions() {
  LegacyDevice::addSubscriptions();
  using Hardware = CVN_Controls32::DL620;
  // Data updates take the period held in update_period, while the six other kinds are passed -1 in
  // its place.
  subscribe(Hardware::kDataUpdate, update_period.value.get());
  for (int id : {Hardware::kVariableConfigurationUpdate, Hardware::kCalibrationUpdate,
                 Hardware::kTestPulseConfigurationUpdate, Hardware::kHardwareConfigurationUpdate,
                 Hardware::kAuxiliaryReadbacksUpdate, Hardware::kEncoderConfigurationUpdate})
    subscribe(id, -1);
  return true;
}

// The pointers lead to members of this node, so they are valid no longer than it is.
std::vector<const IOBase*> DL620::subscriptionList() const {
  return {&channel_[0], &channel_[1], &channel_[2], &channel_[3]};
}

int DL620::ProcessStatus(CVN_Controls32::DeviceStatus status) { return onStatus(status) ? 1 : 0; }

int DL620::ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) { return onMessage(event) ? 1 : 0; }

bool DL620::ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) { return acceptsUpdates(database); }

// Like the four record methods after it, this one sets no IO itself. It only pairs the record with
// its group, and the IO values are filled from the group's data in onData.
int DL620::ProcessData(const CVN_Controls32::DL620Data* record) {
  return postRecord(record, in);
}

int DL620::ProcessVariableConfiguration(const CVN_Controls32::DL620VariableConfiguration* record) {
  return postRecord(record, config);
}

int DL620::ProcessTestPulseConfiguration(const CVN_Controls32::DL620TestPulseConfiguration* record) {
  return postRecord(record, pulse);
}

int DL620::ProcessAuxiliaryReadbacks(const CVN_Controls32::DL620AuxiliaryReadbacks* record) {
  return postRecord(record, aux);
}

int DL620::ProcessHardwareConfiguration(const CVN_Controls32::DL620HardwareConfiguration* record) {
  return postRecord(record, hw);
}

void DL620::onData() {
  const DL620Data& data = in.data;
  // Read before elapsed overwrites it, since the interval needs the previous sample. From 10.0 to
  // 10.5 gives 0.5, while a fall from 10.0 to 0.5 means a restart and gives 0.
  const double before = in_elapsed_time.value.get();
  // Whole seconds and nanoseconds are joined in a double: 12 and 500000000 give 12.5.
  const double elapsed = static_cast<double>(data.elapsedSeconds) + static_cast<double>(data.elapsedNanoseconds) * 1e-9;
  in_elapsed_time.value.setAlways(elapsed);
  // A new acquisition starts its time again: no interval across it.
  in_delta_time.value.setAlways(before <= elapsed ? elapsed - before : 0.0);
  trigger_count.value.set(data.triggerCount);
  // The record counts in nanoseconds and the IO in microseconds; the integer division drops the
  // rest, so 1500999 becomes 1500.
  in_integration_time.value.set(static_cast<unsigned long long>(static_cast<long long>(data.integrationTime / 1000)));
  // Bit k belongs to channel k, so an overrange of 5, binary 0101, marks channels 0 and 2.
  for (std::size_t k = 0; k < overrange_.size(); ++k) overrange_[k].value.set(((data.overrange >> k) & 1) != 0);
  for (std::size_t k = 0; k < channel_.size(); ++k)
    channel_[k].value.setAlways(static_cast<unsigned long long>(data.counts[k]));
}

void DL620::onConfiguration() {
  const DL620VariableConfiguration& data = config.data;
  // Reverses the factor of 1000 applied in writeConfiguration: 2000 in the IO is sent as 2000000
  // and comes back as 2000.
  config_integration_time.value.set(
      static_cast<unsigned long long>(static_cast<long long>(data.integrationTime / 1000)));
  accumulation_mode.value.set(data.accumulationMode != 0);
  dead_time.value.set(data.deadTime);
  buffer_size.value.set(static_cast<unsigned long long>(data.bufferSize));
  burst_count.value.set(static_cast<unsigned long long>(data.burstCount));
  for (std::size_t k = 0; k < 4; ++k) {
    lower_discriminator_[k].value.set(static_cast<double>(data.lowerDiscriminator[k]));
    upper_discriminator_[k].value.set(static_cast<double>(data.upperDiscriminator[k]));
    // Any nonzero word counts as on, though writeConfiguration only sends 0 or 1.
    bias_enable_[k].value.set(data.biasEnable[k] != 0);
    bias_[k].value.set(static_cast<double>(data.bias[k]));
    analog_out_[k].value.set(static_cast<double>(data.analogOut[k]));
  }
}

void DL620::onTestPulse() {
  const auto& data = pulse.data;
  for (std::size_t k = 0; k < test_pulse_enable_.size(); ++k) test_pulse_enable_[k].value.set(data.enable[k] != 0);
  period.value.set(data.period);
  width.value.set(data.width);
}

// Readings only: nothing here is written back to the device, so aux.data serves as input alone.
void DL620::onAuxiliary() {
  const auto& data = aux.data;
  for (std::size_t k = 0; k < 4; ++k) bias_readback_[k].value.setAlways(static_cast<double>(data.biasReadback[k]));
  for (std::size_t k = 0; k < 4; ++k)
    bias_readback_current_[k].value.setAlways(static_cast<double>(data.biasReadbackCurrent[k]));
  encoder_count.value.set(data.encoderCount);
}

// The supply word is reduced to a boolean, so different nonzero words look the same in the IO.
void DL620::onHardware() {
  const auto& data = hw.data;
  for (std::size_t k = 0; k < 4; ++k) bias_supply_vi_[k].value.set(data.biasSupplyVI[k] != 0);
  for (std::size_t k = 0; k < 4; ++k) max_bias_[k].value.set(data.maxBias[k]);
}

// Fills the record already held in config.data instead of a new one, so a field not assigned here
// keeps its earlier content. All channels and settings are gathered on each request, including
// those that were not edited.
void DL620::writeConfiguration() {
  DL620VariableConfiguration& data = config.data;
  // Microseconds become nanoseconds again. Multiplying as unsigned avoids signed overflow, which
  // would be undefined; the result fits the signed type up to 2147483, which gives 2147483000.
  data.integrationTime =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(config_integration_time.value.get()) * 1000u);
  for (std::size_t k = 0; k < 4; ++k) {
    // The IO holds a double and the record gets a float, so a value can come back slightly
    // changed: 0.1 returns as about 0.1000000015. Comparing a readback with the entered value
    // needs a tolerance.
    data.lowerDiscriminator[k] = static_cast<float>(lower_discriminator_[k].value.get());
    data.upperDiscriminator[k] = static_cast<float>(upper_discriminator_[k].value.get());
  }
  data.deadTime = dead_time.value.get();
  // The cast keeps the low 32 bits, so entries must stay below 4294967296.
  data.bufferSize = static_cast<std::uint32_t>(buffer_size.value.get());
  data.burstCount = static_cast<std::uint32_t>(burst_count.value.get());
  for (std::size_t k = 0; k < 4; ++k) {
    data.biasEnable[k] = flag(bias_enable_[k]);
    data.bias[k] = static_cast<float>(bias_[k].value.get());
    data.analogOut[k] = static_cast<float>(analog_out_[k].value.get());
  }
  data.accumulationMode = flag(accumulation_mode);
  // Without hardware the record is still updated but goes nowhere; initiate runs either way, and
  // after the settings have been handed over.
  if (auto* device = dl620()) device->SetConfiguration(data);
  initiate();
}

// Works like writeConfiguration on the pulse record, but scales nothing and does not call initiate
// afterwards.
void DL620::writeTestPulse() {
  auto& data = pulse.data;
  for (std::size_t k = 0; k < 4; ++k) data.enable[k] = flag(test_pulse_enable_[k]);
  data.period = period.value.get();
  data.width = width.value.get();
  if (auto* device = dl620()) device->SetTestPulseConfiguration(data);
}

// Null when no hardware is attached or it is of another type, which is why both write methods test
// it.
CVN_Controls32::DL620* DL620::dl620() const { return dynamic_cast<CVN_Controls32::DL620*>(hardware()); }
