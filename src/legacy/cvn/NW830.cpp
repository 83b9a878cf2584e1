/*
 * Connects one instrument model to its simulated counterpart, in both directions. Outgoing, an
 * output structure is turned into bytes and replaces the instrument's whole output record.
 * Incoming, a changed record reaches the subscriber's handler chosen by its update id.
 */
#include "legacy/cvn/NW830.h"

#include "RecordCopy.h"
#include "legacy/cvn/HardwareModels.h"
#include "sim/legacy/LegacyInstrument.h"

namespace CVN_Controls32 {

namespace {

HardwareModel<NW830> nw830_hardware_model("NW830");

}  // namespace

bool NW830::SetOutput(const NW830Output& output) {
  logCall("SetOutput()");
  CVN_Return result{};
  // The bytes are copied into the lambda, so the change does not depend on the caller's structure
  // staying alive.
  return operate("SetOutput", result, [bytes = detail::bytes_of(output)](sim::LegacyInstrument& instrument) {
    instrument.setRecord(kOutputUpdate, bytes);
  });
}

// Answers the handler's own result, or -1 when the application is not an NW830Application or the
// id has no handler here.
int NW830::deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) {
  auto* model = dynamic_cast<NW830Application*>(&application);
  if (!model) return -1;
  const auto* bytes = record.data();
  switch (updateId) {
    case kDataUpdate: {
      // The copy has the full size of the structure, so a shorter record reaches the handler with
      // zeros at its end.
      const auto data = detail::record_of<NW830Data>(record);
      return model->ProcessData(&data);
    }
    case kVariableConfigurationUpdate: {
      const auto data = detail::record_of<NW830VariableConfiguration>(record);
      return model->ProcessVariableConfiguration(&data);
    }
    case kOutputUpdate: {
      const auto data = detail::record_of<NW830Output>(record);
      return model->ProcessOutput(&data);
    }
    case kCalibrationUpdate:
      return model->ProcessCalibration(reinterpret_cast<const NW830Calibrations*>(bytes));
    case kHardwareConfigurationUpdate:
      return model->ProcessHardwareConfiguration(reinterpret_cast<const NW830HardwareConfiguration*>(bytes));
    case kAuxiliaryReadbacksUpdate:
      return model->ProcessAuxiliaryReadbacks(reinterpret_cast<const NW830AuxiliaryReadbacks*>(bytes));
    case kCompensationUpdate:
      return model->ProcessCompensation(reinterpret_cast<const NW830Compensation*>(bytes));
    case kDiagnosticsUpdate:
      return model->ProcessDiagnostics(reinterpret_cast<const NW830Diagnostics*>(bytes));
    default:
      return -1;
  }
}

}  // namespace CVN_Controls32
