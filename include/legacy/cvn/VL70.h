#pragma once
// The VL70 of the legacy device library: a high-density interface with
// eight analog and eight digital inputs and outputs. Its hardware class
// delivers the records of the model to the application's callbacks (update
// ids in legacy/cvn/README.md) and takes single values, which the
// instrument reports back in its output or configuration record.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "legacy/cvn/CVNApplication.h"
#include "legacy/cvn/CVNDeviceG2.h"

namespace CVN_Controls32 {

class VL70 : public CVNDeviceG2 {
 public:
  static constexpr int kBoardTemperatureUpdate = 155;
  static constexpr int kBoardOutputUpdate = 156;
  static constexpr int kCalibrationUpdate = 157;
  static constexpr int kConfigurationUpdate = 158;
  static constexpr int kBoardValueUpdate = 159;
  static constexpr int kDataUpdate = 160;

  struct CVN_DataVL70 {
    std::uint8_t reserved0[18];
    std::uint8_t digital;  // bit k: input k+1
    std::uint8_t reserved19;
    float analog[8];  // V
  };

#pragma pack(push, 1)
  struct CVN_OutputVL70 {
    std::uint8_t digital;  // bit k: output k+1
    float analog[8];       // V
    float period;          // s, of the input averaging
    std::uint8_t reserved37[32];
  };

  struct CVN_ConfigurationVL70 {
    std::uint8_t polarity;  // bit k: input k+1
    std::uint8_t reserved1[28];
  };
#pragma pack(pop)

  // Their fields are the instrument's.
  struct alignas(4) CVN_CalibrationVL70 {
    std::uint8_t bytes[128];
  };
#pragma pack(push, 1)
  struct CVN_ValueVL70 {
    std::uint8_t bytes[24];
  };
#pragma pack(pop)

  using CVNDeviceG2::CVNDeviceG2;

  // Each answers whether the call was taken; `callback` (may be null) gets
  // the outcome on the library's completion thread.
  bool SetAnalog(std::uint8_t channel, float value, int priority, CVN_Callback callback);
  bool SetDigital(std::uint8_t channel, int state, int priority, CVN_Callback callback);
  bool SetInputPolarity(std::uint8_t channel, int state, int priority, CVN_Callback callback);
  // The averaging the instrument starts from after a restart.
  bool SetPresetAveragingPeriod(float period);
  bool SetPeriod(float period, int priority, CVN_Callback callback);

 protected:
  int deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) override;
};

static_assert(sizeof(VL70::CVN_DataVL70) == 52 && alignof(VL70::CVN_DataVL70) == 4);
static_assert(offsetof(VL70::CVN_DataVL70, digital) == 18);
static_assert(offsetof(VL70::CVN_DataVL70, analog) == 20);
static_assert(sizeof(VL70::CVN_OutputVL70) == 69);
static_assert(offsetof(VL70::CVN_OutputVL70, analog) == 1);
static_assert(offsetof(VL70::CVN_OutputVL70, period) == 33);
static_assert(sizeof(VL70::CVN_ConfigurationVL70) == 29);
static_assert(sizeof(VL70::CVN_CalibrationVL70) == 128 && alignof(VL70::CVN_CalibrationVL70) == 4);
static_assert(sizeof(VL70::CVN_ValueVL70) == 24);

struct VL70BoardTemperature;

class VL70Application : public CVNApplication {
 public:
  virtual int ProcessData(const VL70::CVN_DataVL70*) { return 1; }
  virtual int ProcessConfiguration(const VL70::CVN_ConfigurationVL70*) { return 1; }
  virtual int ProcessCalibration(const VL70::CVN_CalibrationVL70*) { return 1; }
  virtual int ProcessBoardValue(const VL70::CVN_ValueVL70*) { return 1; }
  virtual int ProcessBoardOutput(const VL70::CVN_OutputVL70*) { return 1; }
  virtual int ProcessBoardTemperature(const VL70BoardTemperature*) { return 1; }
};

}  // namespace CVN_Controls32
