#pragma once
// The band-gap temperature sensor of the AM335x, started and read every
// 500 ms. Its reading is in whole degrees Celsius as the sensor gives it.
//
// Threads: the register is mapped on the start thread and then read only by
// the 500 ms routine.

#include <atomic>
#include <cstdint>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "std/mio.h"

class BandgapManager : public Component {
 public:
  // bandgap_ctrl of the control module.
  static constexpr std::uint64_t kRegister = 0x44E10448;
  // Start of conversion, CLRZ and continuous conversion.
  static constexpr std::uint32_t kStartConversion = 0x1C;

  explicit BandgapManager(const VTree& tree);
  ~BandgapManager() override;

  // One reading (the routine's step).
  void update();

  AnalogIO temperature;

 private:
  void onInitialized();

  std::atomic<mio::Address> register_{0};
};
