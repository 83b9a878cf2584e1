#include "legacy/cvn/DL620.h"

#include <algorithm>
#include <cstring>

#include "RecordCopy.h"
#include "legacy/cvn/HardwareModels.h"
#include "sim/legacy/LegacyInstrument.h"

namespace CVN_Controls32 {

using detail::bytes_of;
using detail::record_of;

namespace {

HardwareModel<DL620> dl620_hardware_model("DL620");

}  // namespace

bool DL620::SetConfiguration(const DL620VariableConfiguration& configuration) {
  logCall("SetConfiguration()");
  CVN_Return result{};
  return operate("SetConfiguration", result, [bytes = bytes_of(configuration)](sim::LegacyInstrument& instrument) {
    instrument.setRecord(kVariableConfigurationUpdate, bytes);
  });
}

bool DL620::SetTestPulseConfiguration(const DL620TestPulseConfiguration& configuration) {
  logCall("SetTestPulseConfiguration()");
  CVN_Return result{};
  return operate("SetTestPulseConfiguration", result,
                 [bytes = bytes_of(configuration)](sim::LegacyInstrument& instrument) {
                   instrument.setRecord(kTestPulseConfigurationUpdate, bytes);
                 });
}

int DL620::deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) {
  auto* model = dynamic_cast<DL620Application*>(&application);
  if (!model) return -1;
  switch (updateId) {
    case kDataUpdate: {
      const auto data = record_of<DL620Data>(record);
      return model->ProcessData(&data);
    }
    case kVariableConfigurationUpdate: {
      const auto data = record_of<DL620VariableConfiguration>(record);
      return model->ProcessVariableConfiguration(&data);
    }
    case kEncoderConfigurationUpdate:
      return model->ProcessEncoderConfiguration(reinterpret_cast<const DL620EncoderConfiguration*>(record.data()));
    case kTestPulseConfigurationUpdate: {
      const auto data = record_of<DL620TestPulseConfiguration>(record);
      return model->ProcessTestPulseConfiguration(&data);
    }
    case kHardwareConfigurationUpdate: {
      const auto data = record_of<DL620HardwareConfiguration>(record);
      return model->ProcessHardwareConfiguration(&data);
    }
    case kAuxiliaryReadbacksUpdate: {
      const auto data = record_of<DL620AuxiliaryReadbacks>(record);
      return model->ProcessAuxiliaryReadbacks(&data);
    }
    case kCalibrationUpdate:
      return model->ProcessCalibration(reinterpret_cast<const DL620Calibrations*>(record.data()));
    default:
      return -1;
  }
}

}  // namespace CVN_Controls32
