#pragma once
// The dual-channel charge measuring instrument on an AM335x board: two
// measuring channels "a" and "b", each with two current-to-voltage
// converters, a four-channel DAC on "i2c2" driving the two bias supplies,
// and the board lines of the channels' capacitor, signal-off,
// calibration-current and high-voltage enable switches.
//
// PRU shared RAM: channel "a"'s block at 228, channel "b"'s at 408.

#include <array>
#include <cstdint>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "devices/AD5696.h"
#include "devices/AM335X.h"
#include "devices/GPIO.h"
#include "products/SW63Channel.h"

class SW63 : public AM335X {
 public:
  static constexpr std::uint32_t kChannelABlock = 228;
  static constexpr std::uint32_t kChannelBBlock = 408;

  explicit SW63(const VTree& tree);
  ~SW63() override;

  // The channels' blocks in the PRU shared RAM when it is mapped; else
  // nothing, and they stay unbound.
  void bindSharedMemory();

  AD5696 dac;
  GPIO hv_enable_ab;
  GPIO hv_enable_cd;
  GPIO sig_ab;
  GPIO cal_ab;
  GPIO cap_ab;
  GPIO sig_cd;
  GPIO cal_cd;
  GPIO cap_cd;
  SW63Channel a;
  SW63Channel b;
  DigitalIO halt;
  AnalogIO temperature;
  AnalogIO& hv_supply_a;
  AnalogIO& hv_supply_b;
  std::array<SW63Channel*, 2> channels;
};
