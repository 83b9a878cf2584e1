#pragma once
// The NW830 of the legacy device library: a four-channel current and
// position instrument with a bias supply. Its hardware class delivers eight
// record kinds to the application's callbacks (update ids in
// legacy/cvn/README.md) and takes the output settings whole.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "legacy/cvn/CVNApplication.h"
#include "legacy/cvn/CVNDeviceG2.h"

namespace CVN_Controls32 {

struct NW830Data {
  std::int32_t elapsedSeconds;
  std::int32_t elapsedNanoseconds;
  std::uint8_t reserved8[12];
  float currents[4];  // A
  float channels[4];  // A
  float xPosition;
  float yPosition;
  float analogIn[2];   // V
  float analogOut[4];  // V
  float biasReadback;  // V
};

struct NW830Output {
  std::int32_t biasEnable;  // bit 0
  float biasVoltage;        // V
  float biasHighLimit;      // V
  float biasLowLimit;       // V
  std::uint8_t reserved16[32];
};

// Kept whole; its fields are the instrument's.
struct NW830VariableConfiguration {
  std::uint8_t bytes[100];
};

static_assert(sizeof(NW830Data) == 88);
static_assert(offsetof(NW830Data, currents) == 20);
static_assert(offsetof(NW830Data, channels) == 36);
static_assert(offsetof(NW830Data, xPosition) == 52);
static_assert(offsetof(NW830Data, yPosition) == 56);
static_assert(offsetof(NW830Data, analogIn) == 60);
static_assert(offsetof(NW830Data, analogOut) == 68);
static_assert(offsetof(NW830Data, biasReadback) == 84);
static_assert(sizeof(NW830Output) == 48);
static_assert(offsetof(NW830Output, biasVoltage) == 4);
static_assert(offsetof(NW830Output, biasHighLimit) == 8);
static_assert(offsetof(NW830Output, biasLowLimit) == 12);
static_assert(sizeof(NW830VariableConfiguration) == 100);
static_assert(std::is_trivially_copyable_v<NW830Data> && std::is_trivially_copyable_v<NW830Output> &&
              std::is_trivially_copyable_v<NW830VariableConfiguration>);

// Kept by the library to itself.
struct NW830Calibrations;
struct NW830HardwareConfiguration;
struct NW830AuxiliaryReadbacks;
struct NW830Compensation;
struct NW830Diagnostics;

class NW830Application : public CVNApplication {
 public:
  virtual int ProcessData(const NW830Data*) { return 1; }
  virtual int ProcessVariableConfiguration(const NW830VariableConfiguration*) { return 1; }
  virtual int ProcessOutput(const NW830Output*) { return 1; }
  virtual int ProcessCalibration(const NW830Calibrations*) { return 1; }
  virtual int ProcessHardwareConfiguration(const NW830HardwareConfiguration*) { return 1; }
  virtual int ProcessAuxiliaryReadbacks(const NW830AuxiliaryReadbacks*) { return 1; }
  virtual int ProcessCompensation(const NW830Compensation*) { return 1; }
  virtual int ProcessDiagnostics(const NW830Diagnostics*) { return 1; }
};

class NW830 : public CVNDeviceG2 {
 public:
  // The update ids of the record kinds, in the order of the callbacks.
  static constexpr int kDataUpdate = 162;
  static constexpr int kVariableConfigurationUpdate = 163;
  static constexpr int kOutputUpdate = 164;
  static constexpr int kCalibrationUpdate = 165;
  static constexpr int kHardwareConfigurationUpdate = 166;
  static constexpr int kAuxiliaryReadbacksUpdate = 167;
  static constexpr int kCompensationUpdate = 168;
  static constexpr int kDiagnosticsUpdate = 169;

  using CVNDeviceG2::CVNDeviceG2;

  // The instrument takes the output settings whole and reports them back as
  // its output record; false when it cannot be reached.
  bool SetOutput(const NW830Output& output);

 protected:
  int deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) override;
};

}  // namespace CVN_Controls32
