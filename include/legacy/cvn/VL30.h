#pragma once
// The VL30 of the legacy device library: a general-purpose interface with
// two analog inputs, four digital inputs, two analog outputs and four
// digital outputs. Its hardware class delivers the records of the model to
// the application's callbacks (update ids in legacy/cvn/README.md) and
// takes single values: each setter changes one output or setting of the
// instrument, which reports it back in its output or configuration record.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "legacy/cvn/CVNApplication.h"
#include "legacy/cvn/CVNDeviceG2.h"

namespace CVN_Controls32 {

class VL30 : public CVNDeviceG2 {
 public:
  static constexpr int kBoardTemperatureUpdate = 26;
  static constexpr int kBoardOutputUpdate = 27;
  static constexpr int kCalibrationUpdate = 28;
  static constexpr int kConfigurationUpdate = 29;
  static constexpr int kBoardValueUpdate = 30;
  static constexpr int kDataUpdate = 31;

  struct CVN_DataVL30 {
    std::uint8_t reserved0[17];
    std::uint8_t digital;  // bit k: input k+1
    std::uint8_t reserved18[2];
    float analog[2];  // V
  };

#pragma pack(push, 1)
  struct CVN_OutputVL30 {
    std::uint8_t digital;  // bit k: output k+1
    float analog[2];       // V
    float period;          // s, of the input averaging
    std::uint8_t reserved13[32];
  };
#pragma pack(pop)

  struct CVN_ConfigurationVL30 {
    std::uint8_t range[2];  // range codes
    std::uint8_t polarity;  // bit k: input k+1
    std::uint8_t reserved3[13];
    float ramp[2];
    std::uint8_t reserved24[28];
  };

  struct alignas(4) CVN_CalibrationVL30 {
    std::uint8_t bytes[80];
  };

#pragma pack(push, 1)
  struct CVN_ValueVL30 {
    std::uint8_t bytes[24];
  };
#pragma pack(pop)

  using CVNDeviceG2::CVNDeviceG2;

  // Each answers whether the call was taken; `callback` (may be null) gets
  // the outcome on the library's completion thread.
  bool SetAnalog(std::uint8_t channel, float value, int priority, CVN_Callback callback);
  bool SetDigital(std::uint8_t channel, int state, int priority, CVN_Callback callback);
  bool SetRange(std::uint8_t channel, std::uint8_t range, int priority, CVN_Callback callback);
  bool ConfigureRamp(std::uint8_t channel, float ramp, int priority, CVN_Callback callback);
  bool SetInputPolarity(std::uint8_t channel, int state, int priority, CVN_Callback callback);
  // The averaging the instrument starts from after a restart.
  bool SetPresetAveragingPeriod(float period);
  bool SetPeriod(float period, int priority, CVN_Callback callback);

 protected:
  int deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) override;
};

static_assert(sizeof(VL30::CVN_DataVL30) == 28 && alignof(VL30::CVN_DataVL30) == 4);
static_assert(offsetof(VL30::CVN_DataVL30, digital) == 17);
static_assert(offsetof(VL30::CVN_DataVL30, analog) == 20);
static_assert(sizeof(VL30::CVN_OutputVL30) == 45);
static_assert(offsetof(VL30::CVN_OutputVL30, analog) == 1);
static_assert(offsetof(VL30::CVN_OutputVL30, period) == 9);
static_assert(sizeof(VL30::CVN_ConfigurationVL30) == 52 && alignof(VL30::CVN_ConfigurationVL30) == 4);
static_assert(offsetof(VL30::CVN_ConfigurationVL30, polarity) == 2);
static_assert(offsetof(VL30::CVN_ConfigurationVL30, ramp) == 16);
static_assert(sizeof(VL30::CVN_CalibrationVL30) == 80 && alignof(VL30::CVN_CalibrationVL30) == 4);
static_assert(sizeof(VL30::CVN_ValueVL30) == 24);

struct VL30BoardTemperature;

class VL30Application : public CVNApplication {
 public:
  virtual int ProcessData(const VL30::CVN_DataVL30*) { return 1; }
  virtual int ProcessConfiguration(const VL30::CVN_ConfigurationVL30*) { return 1; }
  virtual int ProcessCalibration(const VL30::CVN_CalibrationVL30*) { return 1; }
  virtual int ProcessBoardValue(const VL30::CVN_ValueVL30*) { return 1; }
  virtual int ProcessBoardOutput(const VL30::CVN_OutputVL30*) { return 1; }
  virtual int ProcessBoardTemperature(const VL30BoardTemperature*) { return 1; }
};

}  // namespace CVN_Controls32
