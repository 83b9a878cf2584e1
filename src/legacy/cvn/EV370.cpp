#include "legacy/cvn/EV370.h"

#include "RecordCopy.h"
#include "legacy/cvn/HardwareModels.h"

namespace CVN_Controls32 {

namespace {

HardwareModel<EV370> ev370_hardware_model("EV370");

}  // namespace

int EV370::deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) {
  auto* model = dynamic_cast<EV370Application*>(&application);
  if (!model) return -1;
  const auto* bytes = record.data();
  switch (updateId) {
    case kDataUpdate: {
      const auto data = detail::record_of<EV370Data>(record);
      return model->ProcessData(&data);
    }
    case kVariableConfigurationUpdate: {
      const auto data = detail::record_of<EV370VariableConfiguration>(record);
      return model->ProcessVariableConfiguration(&data);
    }
    case kOutputUpdate:
      return model->ProcessOutput(reinterpret_cast<const EV370Output*>(bytes));
    case kCalibrationUpdate:
      return model->ProcessCalibration(reinterpret_cast<const EV370Calibrations*>(bytes));
    case kHardwareConfigurationUpdate:
      return model->ProcessHardwareConfiguration(reinterpret_cast<const EV370HardwareConfiguration*>(bytes));
    case kAuxiliaryReadbacksUpdate:
      return model->ProcessAuxiliaryReadbacks(reinterpret_cast<const EV370AuxiliaryReadbacks*>(bytes));
    case kCompensationUpdate:
      return model->ProcessCompensation(reinterpret_cast<const EV370Compensation*>(bytes));
    case kICReadbacksUpdate:
      return model->ProcessICReadbacks(reinterpret_cast<const EV370ICReadbacks*>(bytes));
    default:
      return -1;
  }
}

}  // namespace CVN_Controls32
