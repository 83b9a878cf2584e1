/*
 * Drives a board with eight analog and eight digital channels by editing single fields of its
 * stored records. Outputs and the period go to the output record, input polarity to the
 * configuration record, and the averaging period to a named setting. Updates travel the other way
 * through deliverRecord, which turns record bytes into the structure each handler expects.
 */
#include "legacy/cvn/VL70.h"

#include <fmt/format.h>

#include "InterfaceRecords.h"
#include "RecordCopy.h"
#include "legacy/cvn/HardwareModels.h"

namespace CVN_Controls32 {

namespace {

HardwareModel<VL70> vl70_hardware_model("VL70");

// These must match the structures whose offsets are written below, since a shorter record is grown
// to just this size first.
constexpr std::size_t kVL70OutputSize = sizeof(VL70::CVN_OutputVL70);
constexpr std::size_t kVL70ConfigurationSize = sizeof(VL70::CVN_ConfigurationVL70);

}  // namespace

// Channels 0 to 7 are accepted. Others are logged and answered with false, without a change or a
// callback being handed on.
bool VL70::SetAnalog(std::uint8_t channel, float value, int priority, CVN_Callback callback) {
  logCall(fmt::format("SetAnalog({}, {}, {}, {})", channel, value, priority, detail::callback_text(callback)));
  if (channel >= 8) return false;
  return operateLater("SetAnalog", callback, [channel, value](sim::LegacyInstrument& instrument) {
    detail::change_record(instrument, kBoardOutputUpdate, kVL70OutputSize, [&](std::vector<std::uint8_t>& bytes) {
      // Channel 7 is written 28 bytes after the start of the array, as each float takes four.
      sim::record_bytes::put<float>(bytes, offsetof(CVN_OutputVL70, analog) + 4 * channel, value);
    });
  });
}

bool VL70::SetDigital(std::uint8_t channel, int state, int priority, CVN_Callback callback) {
  logCall(fmt::format("SetDigital({}, {}, {}, {})", channel, state, priority, detail::callback_text(callback)));
  // The limit is also what one byte can hold: channel 7 uses its top bit, 128, while the mask for
  // a channel 8 would be cut down to 0 and change nothing.
  if (channel >= 8) return false;
  return operateLater("SetDigital", callback, [channel, state](sim::LegacyInstrument& instrument) {
    detail::change_record(instrument, kBoardOutputUpdate, kVL70OutputSize, [&](std::vector<std::uint8_t>& bytes) {
      detail::set_bit(bytes, offsetof(CVN_OutputVL70, digital), channel, state != 0);
    });
  });
}

bool VL70::SetInputPolarity(std::uint8_t channel, int state, int priority, CVN_Callback callback) {
  logCall(fmt::format("SetInputPolarity({}, {}, {}, {})", channel, state, priority, detail::callback_text(callback)));
  if (channel >= 8) return false;
  return operateLater("SetInputPolarity", callback, [channel, state](sim::LegacyInstrument& instrument) {
    detail::change_record(instrument, kConfigurationUpdate, kVL70ConfigurationSize, [&](std::vector<std::uint8_t>& bytes) {
      // Only this input's bit changes; the polarity of the other seven is kept.
      detail::set_bit(bytes, offsetof(CVN_ConfigurationVL70, polarity), channel, state != 0);
    });
  });
}

bool VL70::SetPresetAveragingPeriod(float period) {
  logCall(fmt::format("SetPresetAveragingPeriod({})", period));
  CVN_Return result{};
  return operate("SetPresetAveragingPeriod", result, [period](sim::LegacyInstrument& instrument) {
    // Converts to whole microseconds by cutting off the rest: 0.25 becomes 250000.
    instrument.setSetting("preset averaging period us", static_cast<int>(period * 1e6f));
  });
}

// One period serves all channels. It goes through operateLater with a callback, whereas the
// averaging period uses operate and takes none.
bool VL70::SetPeriod(float period, int priority, CVN_Callback callback) {
  logCall(fmt::format("SetPeriod({}, {}, {})", period, priority, detail::callback_text(callback)));
  return operateLater("SetPeriod", callback, [period](sim::LegacyInstrument& instrument) {
    detail::change_record(instrument, kBoardOutputUpdate, kVL70OutputSize, [&](std::vector<std::uint8_t>& bytes) {
      sim::record_bytes::put<float>(bytes, offsetof(CVN_OutputVL70, period), period);
    });
  });
}

// An application that is not a VL70Application gets nothing and -1 is answered, as for an id
// without a handler. Copied records are filled up with zeros when the instrument's bytes are
// shorter than the structure.
int VL70::deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) {
  auto* model = dynamic_cast<VL70Application*>(&application);
  if (!model) return -1;
  switch (updateId) {
    case kDataUpdate: {
      const auto data = detail::record_of<CVN_DataVL70>(record);
      return model->ProcessData(&data);
    }
    case kConfigurationUpdate: {
      const auto data = detail::record_of<CVN_ConfigurationVL70>(record);
      return model->ProcessConfiguration(&data);
    }
    case kCalibrationUpdate: {
      const auto data = detail::record_of<CVN_CalibrationVL70>(record);
      return model->ProcessCalibration(&data);
    }
    case kBoardValueUpdate: {
      const auto data = detail::record_of<CVN_ValueVL70>(record);
      return model->ProcessBoardValue(&data);
    }
    case kBoardOutputUpdate: {
      const auto data = detail::record_of<CVN_OutputVL70>(record);
      return model->ProcessBoardOutput(&data);
    }
    case kBoardTemperatureUpdate:
      return model->ProcessBoardTemperature(reinterpret_cast<const VL70BoardTemperature*>(record.data()));
    default:
      return -1;
  }
}

}  // namespace CVN_Controls32
