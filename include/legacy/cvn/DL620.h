#pragma once
// The DL620 of the legacy device library: a four-channel biased counter.
// Its hardware class delivers seven record kinds to the application's
// callbacks (update ids in legacy/cvn/README.md) and takes the variable
// configuration and the test pulse settings whole.
//
// Records are 4-byte aligned and little-endian, floats 32-bit; a flag is a
// signed 32-bit word, true when non-zero. Bytes named `reserved` belong to
// the instrument: a caller sends back what it last received there.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "legacy/cvn/CVNApplication.h"
#include "legacy/cvn/CVNDeviceG2.h"

namespace CVN_Controls32 {

struct DL620Data {
  std::int32_t elapsedSeconds;      // whole seconds since the acquisition began
  std::int32_t elapsedNanoseconds;  // and the part below one second
  std::uint8_t triggerCount;
  std::uint8_t reserved9;
  std::uint8_t overrange;  // bit k: channel k+1 rolled over
  std::uint8_t reserved11[5];
  std::int32_t integrationTime;  // ns
  std::uint8_t reserved20[20];
  std::uint32_t counts[4];
};

struct DL620VariableConfiguration {
  std::uint8_t reserved0[4];
  std::int32_t integrationTime;  // ns
  float lowerDiscriminator[4];   // V
  float upperDiscriminator[4];   // V
  std::int32_t deadTime;
  std::uint8_t reserved44[20];
  std::uint32_t bufferSize;
  std::uint32_t burstCount;
  std::uint8_t reserved72[20];
  std::int32_t biasEnable[4];  // flags
  float bias[4];               // V
  float analogOut[4];          // V
  std::int32_t accumulationMode;  // flag
  std::uint8_t reserved144[12];
};

struct DL620TestPulseConfiguration {
  std::int32_t enable[4];  // flags
  std::int32_t period;     // ns
  std::int32_t width;      // ns
};

struct DL620AuxiliaryReadbacks {
  float biasReadback[4];         // V
  float biasReadbackCurrent[4];  // A
  std::int32_t encoderCount;
};

struct DL620HardwareConfiguration {
  std::int32_t biasSupplyVI[4];  // flags: the kind of each bias supply
  std::int32_t maxBias[4];       // V
};

// Kept by the library to itself.
struct DL620EncoderConfiguration;
struct DL620Calibrations;

static_assert(sizeof(DL620Data) == 56);
static_assert(offsetof(DL620Data, elapsedNanoseconds) == 4);
static_assert(offsetof(DL620Data, triggerCount) == 8);
static_assert(offsetof(DL620Data, overrange) == 10);
static_assert(offsetof(DL620Data, integrationTime) == 16);
static_assert(offsetof(DL620Data, counts) == 40);

static_assert(sizeof(DL620VariableConfiguration) == 156);
static_assert(offsetof(DL620VariableConfiguration, integrationTime) == 4);
static_assert(offsetof(DL620VariableConfiguration, lowerDiscriminator) == 8);
static_assert(offsetof(DL620VariableConfiguration, upperDiscriminator) == 24);
static_assert(offsetof(DL620VariableConfiguration, deadTime) == 40);
static_assert(offsetof(DL620VariableConfiguration, bufferSize) == 64);
static_assert(offsetof(DL620VariableConfiguration, burstCount) == 68);
static_assert(offsetof(DL620VariableConfiguration, biasEnable) == 92);
static_assert(offsetof(DL620VariableConfiguration, bias) == 108);
static_assert(offsetof(DL620VariableConfiguration, analogOut) == 124);
static_assert(offsetof(DL620VariableConfiguration, accumulationMode) == 140);

static_assert(sizeof(DL620TestPulseConfiguration) == 24);
static_assert(offsetof(DL620TestPulseConfiguration, period) == 16);
static_assert(offsetof(DL620TestPulseConfiguration, width) == 20);

static_assert(sizeof(DL620AuxiliaryReadbacks) == 36);
static_assert(offsetof(DL620AuxiliaryReadbacks, biasReadbackCurrent) == 16);
static_assert(offsetof(DL620AuxiliaryReadbacks, encoderCount) == 32);

static_assert(sizeof(DL620HardwareConfiguration) == 32);
static_assert(offsetof(DL620HardwareConfiguration, maxBias) == 16);

static_assert(std::is_trivially_copyable_v<DL620Data> && std::is_trivially_copyable_v<DL620VariableConfiguration> &&
              std::is_trivially_copyable_v<DL620TestPulseConfiguration> &&
              std::is_trivially_copyable_v<DL620AuxiliaryReadbacks> &&
              std::is_trivially_copyable_v<DL620HardwareConfiguration>);

class DL620Application : public CVNApplication {
 public:
  virtual int ProcessData(const DL620Data*) { return 1; }
  virtual int ProcessVariableConfiguration(const DL620VariableConfiguration*) { return 1; }
  virtual int ProcessEncoderConfiguration(const DL620EncoderConfiguration*) { return 1; }
  virtual int ProcessTestPulseConfiguration(const DL620TestPulseConfiguration*) { return 1; }
  virtual int ProcessHardwareConfiguration(const DL620HardwareConfiguration*) { return 1; }
  virtual int ProcessAuxiliaryReadbacks(const DL620AuxiliaryReadbacks*) { return 1; }
  virtual int ProcessCalibration(const DL620Calibrations*) { return 1; }
};

class DL620 : public CVNDeviceG2 {
 public:
  // The update ids of the record kinds.
  static constexpr int kDataUpdate = 144;
  static constexpr int kVariableConfigurationUpdate = 145;
  static constexpr int kEncoderConfigurationUpdate = 146;
  static constexpr int kTestPulseConfigurationUpdate = 147;
  static constexpr int kHardwareConfigurationUpdate = 148;
  static constexpr int kAuxiliaryReadbacksUpdate = 149;
  static constexpr int kCalibrationUpdate = 150;

  using CVNDeviceG2::CVNDeviceG2;

  // The instrument takes the record whole and reports it back as its
  // variable configuration (or test pulse) record; false when it cannot be
  // reached.
  bool SetConfiguration(const DL620VariableConfiguration& configuration);
  bool SetTestPulseConfiguration(const DL620TestPulseConfiguration& configuration);

 protected:
  int deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) override;
};

}  // namespace CVN_Controls32
