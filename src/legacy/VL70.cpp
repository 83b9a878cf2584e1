#include "legacy/VL70.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<VL70> VL70_registration("vl70");

}  // namespace

VL70::VL70(const VTree& tree)
    : LegacyDevice(tree),
      in(member::tree(this, "in")),
      analog_(member::tree(&in, "analog_").set("units", "V").set("readonly", "true")),
      digital_(member::tree(&in, "digital_").set("readonly", "true")),
      out(member::tree(this, "out")),
      period(member::tree(&out, "period").set("units", "s")),
      dac(member::tree(&out, "analog_").set("units", "V")),
      digOut(member::tree(&out, "digital_")),
      config(member::tree(this, "config").set("hidden", "true")),
      pols(member::tree(&config, "polarity_")),
      calibration(member::tree(this, "calibration").set("hidden", "true")),
      board_value(member::tree(this, "board_value").set("hidden", "true")) {
  in.get(kRecordReceived).connect([this] { onData(); });
  out.get(kRecordReceived).connect([this] { onOutput(); });
  config.get(kRecordReceived).connect([this] { onConfiguration(); });

  // Single values to the instrument; none of what it reported itself.
  out.changeArray(dac, [this](std::size_t i) {
    if (auto* device = vl70())
      device->SetAnalog(static_cast<std::uint8_t>(i), static_cast<float>(dac[i].value.get()), priority, logRes);
  });
  out.changeArray(digOut, [this](std::size_t i) {
    if (auto* device = vl70())
      device->SetDigital(static_cast<std::uint8_t>(i), digOut[i].value.get() ? 1 : 0, priority, logRes);
  });
  period.get(EVENT_VALUE_CHANGED).connect(out.changeIfNotProcessing([this] { periodChanged(); }));
  config.changeArray(pols, [this](std::size_t i) {
    if (auto* device = vl70())
      device->SetInputPolarity(static_cast<std::uint8_t>(i), pols[i].value.get() ? 1 : 0, priority, logRes);
  });
}

VL70::~VL70() { release(); }

bool VL70::addSubscriptions() {
  LegacyDevice::addSubscriptions();
  subscribe(Hardware::kDataUpdate, update_period.value.get());
  for (int id : {Hardware::kConfigurationUpdate, Hardware::kCalibrationUpdate, Hardware::kBoardValueUpdate,
                 Hardware::kBoardOutputUpdate})
    subscribe(id, -1);
  return true;
}

int VL70::ProcessStatus(CVN_Controls32::DeviceStatus status) { return onStatus(status) ? 1 : 0; }

int VL70::ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) { return onMessage(event) ? 1 : 0; }

bool VL70::ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) { return acceptsUpdates(database); }

int VL70::ProcessData(const Hardware::CVN_DataVL70* record) {
  return postRecord(record, in);
}

int VL70::ProcessConfiguration(const Hardware::CVN_ConfigurationVL70* record) {
  return postRecord(record, config);
}

int VL70::ProcessBoardOutput(const Hardware::CVN_OutputVL70* record) {
  return postRecord(record, out);
}

int VL70::ProcessCalibration(const Hardware::CVN_CalibrationVL70*) { return 1; }

int VL70::ProcessBoardValue(const Hardware::CVN_ValueVL70*) { return 1; }

void VL70::onData() {
  const auto& data = in.data;
  for (std::size_t k = 0; k < digital_.size(); ++k) digital_[k].value.set(((data.digital >> k) & 1) != 0);
  for (std::size_t k = 0; k < analog_.size(); ++k) analog_[k].value.setAlways(static_cast<double>(data.analog[k]));
}

void VL70::onOutput() {
  const Hardware::CVN_OutputVL70 data = out.data;  // packed: copied, not referenced
  for (std::size_t k = 0; k < digOut.size(); ++k) digOut[k].value.set(((data.digital >> k) & 1) != 0);
  for (std::size_t k = 0; k < dac.size(); ++k) dac[k].value.set(static_cast<double>(data.analog[k]));
  period.value.set(static_cast<double>(data.period));
}

void VL70::onConfiguration() {
  const auto& data = config.data;
  for (std::size_t k = 0; k < pols.size(); ++k) pols[k].value.set(((data.polarity >> k) & 1) != 0);
}

void VL70::periodChanged() {
  auto* device = vl70();
  if (!device) return;
  const auto seconds = static_cast<float>(period.value.get());
  device->SetPresetAveragingPeriod(seconds);
  device->SetPeriod(seconds, priority, logRes);
}

VL70::Hardware* VL70::vl70() const { return dynamic_cast<Hardware*>(hardware()); }
