/*
 * Changes single outputs and settings of a two-channel analog, four-channel digital board and
 * hands its records to the application. Most setters log the call, check the channel and pass
 * operateLater a change to a few bytes of the output or configuration record, leaving the other
 * fields as they were. Changed records come back through deliverRecord, which picks the handler by
 * update id.
 */
#include "legacy/cvn/VL30.h"

#include <fmt/format.h>

#include "InterfaceRecords.h"
#include "RecordCopy.h"
#include "legacy/cvn/HardwareModels.h"

namespace CVN_Controls32 {

namespace {

HardwareModel<VL30> vl30_hardware_model("VL30");

// Shorter records are grown to these sizes before a change, which keeps every field offset used
// below inside the buffer.
constexpr std::size_t kVL30OutputSize = sizeof(VL30::CVN_OutputVL30);
constexpr std::size_t kVL30ConfigurationSize = sizeof(VL30::CVN_ConfigurationVL30);

}  // namespace

// The call is logged before the channel check, so refused calls appear in the log as well. A
// refused channel answers false at once and its callback is not passed on. The priority is only
// logged.
bool VL30::SetAnalog(std::uint8_t channel, float value, int priority, CVN_Callback callback) {
  logCall(fmt::format("SetAnalog({}, {}, {}, {})", channel, value, priority, detail::callback_text(callback)));
  if (channel >= 2) return false;
  return operateLater("SetAnalog", callback, [channel, value](sim::LegacyInstrument& instrument) {
    detail::change_record(instrument, kBoardOutputUpdate, kVL30OutputSize, [&](std::vector<std::uint8_t>& bytes) {
      // Each channel takes one four-byte float, so channel 1 is written 4 bytes after the start of
      // the array.
      sim::record_bytes::put<float>(bytes, offsetof(CVN_OutputVL30, analog) + 4 * channel, value);
    });
  });
}

bool VL30::SetDigital(std::uint8_t channel, int state, int priority, CVN_Callback callback) {
  logCall(fmt::format("SetDigital({}, {}, {}, {})", channel, state, priority, detail::callback_text(callback)));
  if (channel >= 4) return false;
  return operateLater("SetDigital", callback, [channel, state](sim::LegacyInstrument& instrument) {
    detail::change_record(instrument, kBoardOutputUpdate, kVL30OutputSize, [&](std::vector<std::uint8_t>& bytes) {
      // All channels share one byte, one bit each. Any nonzero state counts as on: channel 2 turns
      // 0001 into 0101 and leaves channel 0 set.
      detail::set_bit(bytes, offsetof(CVN_OutputVL30, digital), channel, state != 0);
    });
  });
}

// Ranges are one byte per channel, stored in the configuration record and not with the outputs.
// The range value itself is not checked here.
bool VL30::SetRange(std::uint8_t channel, std::uint8_t range, int priority, CVN_Callback callback) {
  logCall(fmt::format("SetRange({}, {}, {}, {})", channel, range, priority, detail::callback_text(callback)));
  if (channel >= 2) return false;
  return operateLater("SetRange", callback, [channel, range](sim::LegacyInstrument& instrument) {
    detail::change_record(instrument, kConfigurationUpdate, kVL30ConfigurationSize,
                          [&](std::vector<std::uint8_t>& bytes) { bytes[offsetof(CVN_ConfigurationVL30, range) + channel] = range; });
  });
}

bool VL30::ConfigureRamp(std::uint8_t channel, float ramp, int priority, CVN_Callback callback) {
  logCall(fmt::format("ConfigureRamp({}, {}, {}, {})", channel, ramp, priority, detail::callback_text(callback)));
  if (channel >= 2) return false;
  return operateLater("ConfigureRamp", callback, [channel, ramp](sim::LegacyInstrument& instrument) {
    detail::change_record(instrument, kConfigurationUpdate, kVL30ConfigurationSize, [&](std::vector<std::uint8_t>& bytes) {
      // Same four-byte spacing as the analog values, but in the configuration record.
      sim::record_bytes::put<float>(bytes, offsetof(CVN_ConfigurationVL30, ramp) + 4 * channel, ramp);
    });
  });
}

// Keeps one bit per digital input, four in all, in the configuration record.
bool VL30::SetInputPolarity(std::uint8_t channel, int state, int priority, CVN_Callback callback) {
  logCall(fmt::format("SetInputPolarity({}, {}, {}, {})", channel, state, priority, detail::callback_text(callback)));
  if (channel >= 4) return false;
  return operateLater("SetInputPolarity", callback, [channel, state](sim::LegacyInstrument& instrument) {
    detail::change_record(instrument, kConfigurationUpdate, kVL30ConfigurationSize, [&](std::vector<std::uint8_t>& bytes) {
      detail::set_bit(bytes, offsetof(CVN_ConfigurationVL30, polarity), channel, state != 0);
    });
  });
}

bool VL30::SetPresetAveragingPeriod(float period) {
  logCall(fmt::format("SetPresetAveragingPeriod({})", period));
  CVN_Return result{};
  return operate("SetPresetAveragingPeriod", result, [period](sim::LegacyInstrument& instrument) {
    // The setting is a whole number of microseconds, so a period of 0.5 is stored as 500000 and
    // any fraction of a microsecond is cut off.
    instrument.setSetting("preset averaging period us", static_cast<int>(period * 1e6f));
  });
}

// Applies to the board as a whole, so there is no channel to check. The value is a field of the
// output record, unlike the averaging period, which is a named setting.
bool VL30::SetPeriod(float period, int priority, CVN_Callback callback) {
  logCall(fmt::format("SetPeriod({}, {}, {})", period, priority, detail::callback_text(callback)));
  return operateLater("SetPeriod", callback, [period](sim::LegacyInstrument& instrument) {
    detail::change_record(instrument, kBoardOutputUpdate, kVL30OutputSize, [&](std::vector<std::uint8_t>& bytes) {
      sim::record_bytes::put<float>(bytes, offsetof(CVN_OutputVL30, period), period);
    });
  });
}

// Answers -1 for an application of another model or an unknown id, otherwise the handler's result.
// Most handlers get a pointer to a local copy, which they must not keep after returning.
int VL30::deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) {
  auto* model = dynamic_cast<VL30Application*>(&application);
  if (!model) return -1;
  switch (updateId) {
    case kDataUpdate: {
      const auto data = detail::record_of<CVN_DataVL30>(record);
      return model->ProcessData(&data);
    }
    case kConfigurationUpdate: {
      const auto data = detail::record_of<CVN_ConfigurationVL30>(record);
      return model->ProcessConfiguration(&data);
    }
    case kCalibrationUpdate: {
      const auto data = detail::record_of<CVN_CalibrationVL30>(record);
      return model->ProcessCalibration(&data);
    }
    case kBoardValueUpdate: {
      const auto data = detail::record_of<CVN_ValueVL30>(record);
      return model->ProcessBoardValue(&data);
    }
    case kBoardOutputUpdate: {
      const auto data = detail::record_of<CVN_OutputVL30>(record);
      return model->ProcessBoardOutput(&data);
    }
    case kBoardTemperatureUpdate:
      return model->ProcessBoardTemperature(reinterpret_cast<const VL30BoardTemperature*>(record.data()));
    default:
      return -1;
  }
}

}  // namespace CVN_Controls32
