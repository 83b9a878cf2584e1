#pragma once
// The five on-die temperature sensors of the AM572x (MPU, GPU, CORE, DSP &
// EVE, IVA), read once a second on a service thread of the node's own. Each
// 10-bit sensor code stands for a small temperature range; the sample is its
// midpoint, smoothed into the sensor's IO with the factor alpha.
//
// Threads: the window is mapped and the sensors are read on the service's
// thread only; the code table is built before main and only read.

#include <cstdint>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/Service.h"
#include "std/mio.h"

class ThermalManager : public Component {
 public:
  // The control-module window of the sensors and their offsets in it.
  static constexpr std::uint64_t kWindowBase = 0x4A002000;
  static constexpr std::uint32_t kWindowSize = 8192;
  static constexpr std::uint32_t kMpuOffset = 0x32C;
  static constexpr std::uint32_t kGpuOffset = 0x330;
  static constexpr std::uint32_t kCoreOffset = 0x334;
  static constexpr std::uint32_t kDspEveOffset = 0x574;
  static constexpr std::uint32_t kIvaOffset = 0x578;
  // Set while the sensor converts (EOCZ): its code is not valid then.
  static constexpr std::uint32_t kConversionBit = 1u << 10;

  // The temperature range (degrees Celsius) of one sensor code.
  struct Range {
    double lower;
    double upper;
  };
  static constexpr int kFirstCode = 540;
  static constexpr int kLastCode = 945;
  // The code's range; null for a code outside the table.
  static const Range* codeRange(int code);

  explicit ThermalManager(const VTree& tree);
  ~ThermalManager() override;

  // Maps the sensors' window (the service thread does so when it starts).
  void mapWindow();
  // One sampling cycle: every sensor in turn (service thread).
  void sampleSensors();

  AnalogIO alpha;
  AnalogIO mpu;
  AnalogIO gpu;
  AnalogIO core;
  AnalogIO dsp_eve;
  AnalogIO iva;
  Service service;

 private:
  void sampleSensor(std::uint32_t offset, AnalogIO& io);

  mio::Address window_ = 0;  // service thread only
};
