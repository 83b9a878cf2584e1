#include "legacy/VL30.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<VL30> VL30_registration("vl30");

}  // namespace

VL30::VL30(const VTree& tree)
    : LegacyDevice(tree),
      in(member::tree(this, "in")),
      analog(member::tree(&in, "analog").set("units", "V").set("readonly", "true")),
      period(member::tree(&analog, "period").set("units", "s")),
      digital(member::tree(&in, "digital").set("readonly", "true")),
      out(member::tree(this, "out")),
      dac(member::tree(&out, "analog").set("units", "V")),
      digOut(member::tree(&out, "digital")),
      config(member::tree(this, "config").set("hidden", "true")),
      ranges(member::tree(&config, "range")),
      ramps(member::tree(&config, "ramp")),
      pols(member::tree(&config, "fault_polarity")),
      calibration(member::tree(this, "calibration").set("hidden", "true")),
      board_value(member::tree(this, "board_value").set("hidden", "true")) {
  in.get(kRecordReceived).connect([this] { onData(); });
  out.get(kRecordReceived).connect([this] { onOutput(); });
  config.get(kRecordReceived).connect([this] { onConfiguration(); });

  // Single values to the instrument; none of what it reported itself.
  out.changeArray(dac, [this](std::size_t i) {
    if (auto* device = vl30())
      device->SetAnalog(static_cast<std::uint8_t>(i), static_cast<float>(dac[i].value.get()), priority, logRes);
  });
  out.changeArray(digOut, [this](std::size_t i) {
    if (auto* device = vl30())
      device->SetDigital(static_cast<std::uint8_t>(i), digOut[i].value.get() ? 1 : 0, priority, logRes);
  });
  period.get(EVENT_VALUE_CHANGED).connect(out.changeIfNotProcessing([this] { periodChanged(); }));
  config.changeArray(ranges, [this](std::size_t i) {
    if (auto* device = vl30())
      device->SetRange(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(ranges[i].value.get() & 0xff), priority,
                       logRes);
  });
  config.changeArray(ramps, [this](std::size_t i) {
    if (auto* device = vl30())
      device->ConfigureRamp(static_cast<std::uint8_t>(i), static_cast<float>(ramps[i].value.get()), priority, logRes);
  });
  config.changeArray(pols, [this](std::size_t i) {
    if (auto* device = vl30())
      device->SetInputPolarity(static_cast<std::uint8_t>(i), pols[i].value.get() ? 1 : 0, priority, logRes);
  });
}

VL30::~VL30() { release(); }

bool VL30::addSubscriptions() {
  LegacyDevice::addSubscriptions();
  subscribe(Hardware::kDataUpdate, update_period.value.get());
  for (int id : {Hardware::kConfigurationUpdate, Hardware::kCalibrationUpdate, Hardware::kBoardValueUpdate,
                 Hardware::kBoardOutputUpdate})
    subscribe(id, -1);
  return true;
}

int VL30::ProcessStatus(CVN_Controls32::DeviceStatus status) { return onStatus(status) ? 1 : 0; }

int VL30::ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) { return onMessage(event) ? 1 : 0; }

bool VL30::ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) { return acceptsUpdates(database); }

int VL30::ProcessData(const Hardware::CVN_DataVL30* record) {
  return postRecord(record, in);
}

int VL30::ProcessConfiguration(const Hardware::CVN_ConfigurationVL30* record) {
  return postRecord(record, config);
}

int VL30::ProcessCalibration(const Hardware::CVN_CalibrationVL30* record) {
  return postRecord(record, calibration);
}

int VL30::ProcessBoardValue(const Hardware::CVN_ValueVL30* record) {
  return postRecord(record, board_value);
}

int VL30::ProcessBoardOutput(const Hardware::CVN_OutputVL30* record) {
  return postRecord(record, out);
}

void VL30::onData() {
  const auto& data = in.data;
  for (std::size_t k = 0; k < digital.size(); ++k) digital[k].value.set(((data.digital >> k) & 1) != 0);
  for (std::size_t k = 0; k < analog.size(); ++k) analog[k].value.set(static_cast<double>(data.analog[k]));
}

void VL30::onOutput() {
  const Hardware::CVN_OutputVL30 data = out.data;  // packed: copied, not referenced
  for (std::size_t k = 0; k < digOut.size(); ++k) digOut[k].value.set(((data.digital >> k) & 1) != 0);
  for (std::size_t k = 0; k < dac.size(); ++k) dac[k].value.set(static_cast<double>(data.analog[k]));
  period.value.set(static_cast<double>(data.period));
}

void VL30::onConfiguration() {
  const auto& data = config.data;
  for (std::size_t k = 0; k < ranges.size(); ++k) ranges[k].value.set(static_cast<int>(data.range[k]));
  for (std::size_t k = 0; k < ramps.size(); ++k) ramps[k].value.set(static_cast<double>(data.ramp[k]));
  for (std::size_t k = 0; k < pols.size(); ++k) pols[k].value.set(((data.polarity >> k) & 1) != 0);
}

void VL30::periodChanged() {
  auto* device = vl30();
  if (!device) return;
  const auto seconds = static_cast<float>(period.value.get());
  device->SetPresetAveragingPeriod(seconds);
  device->SetPeriod(seconds, priority, logRes);
  // Then the first digital output once more, in its present state.
  device->SetDigital(0, digOut[0].value.get() ? 1 : 0, priority, nullptr);
}

VL30::Hardware* VL30::vl30() const { return dynamic_cast<Hardware*>(hardware()); }
