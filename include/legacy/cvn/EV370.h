#pragma once
// The EV370 of the legacy device library: a 128-channel current integrator.
// Its hardware class delivers eight record kinds to the application's
// callbacks (update ids in legacy/cvn/README.md); the node sends it nothing.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "legacy/cvn/CVNApplication.h"
#include "legacy/cvn/CVNDeviceG2.h"

namespace CVN_Controls32 {

struct EV370Data {
  std::uint8_t reserved0[28];
  float channels[128];  // A
  std::uint8_t reserved540[40];
  float hccCharge;         // C
  float hccDoseRemaining;  // C
  float analogIn[2];       // V
  std::uint8_t reserved596[8];
  std::int32_t digitalIn;  // bit k: input k+1
};

struct EV370VariableConfiguration {
  std::uint8_t reserved0[8];
  std::int32_t integrationTime;  // ns
  std::uint8_t reserved12[68];
  std::int32_t bufferedAcquisition;  // flag
  std::uint8_t reserved84[92];
};

static_assert(sizeof(EV370Data) == 608);
static_assert(offsetof(EV370Data, channels) == 28);
static_assert(offsetof(EV370Data, hccCharge) == 580);
static_assert(offsetof(EV370Data, hccDoseRemaining) == 584);
static_assert(offsetof(EV370Data, analogIn) == 588);
static_assert(offsetof(EV370Data, digitalIn) == 604);
static_assert(sizeof(EV370VariableConfiguration) == 176);
static_assert(offsetof(EV370VariableConfiguration, integrationTime) == 8);
static_assert(offsetof(EV370VariableConfiguration, bufferedAcquisition) == 80);
static_assert(std::is_trivially_copyable_v<EV370Data> && std::is_trivially_copyable_v<EV370VariableConfiguration>);

// Kept by the library to itself.
struct EV370Output;
struct EV370Calibrations;
struct EV370HardwareConfiguration;
struct EV370AuxiliaryReadbacks;
struct EV370Compensation;
struct EV370ICReadbacks;

class EV370Application : public CVNApplication {
 public:
  virtual int ProcessData(const EV370Data*) { return 1; }
  virtual int ProcessVariableConfiguration(const EV370VariableConfiguration*) { return 1; }
  virtual int ProcessOutput(const EV370Output*) { return 1; }
  virtual int ProcessCalibration(const EV370Calibrations*) { return 1; }
  virtual int ProcessHardwareConfiguration(const EV370HardwareConfiguration*) { return 1; }
  virtual int ProcessAuxiliaryReadbacks(const EV370AuxiliaryReadbacks*) { return 1; }
  virtual int ProcessCompensation(const EV370Compensation*) { return 1; }
  virtual int ProcessICReadbacks(const EV370ICReadbacks*) { return 1; }
};

class EV370 : public CVNDeviceG2 {
 public:
  // The update ids of the record kinds, in the order of the callbacks.
  static constexpr int kDataUpdate = 136;
  static constexpr int kVariableConfigurationUpdate = 137;
  static constexpr int kOutputUpdate = 138;
  static constexpr int kCalibrationUpdate = 139;
  static constexpr int kHardwareConfigurationUpdate = 140;
  static constexpr int kAuxiliaryReadbacksUpdate = 141;
  static constexpr int kCompensationUpdate = 142;
  static constexpr int kICReadbacksUpdate = 143;

  using CVNDeviceG2::CVNDeviceG2;

 protected:
  int deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) override;
};

}  // namespace CVN_Controls32
