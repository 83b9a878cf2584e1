#pragma once
// Stands in for the PRU0 firmware of the four-channel DDC112 board
// ("sz8_pru0"). It keeps the board's block at byte 5008 of the PRU shared
// RAM:
//   4 + 12k (k = 0..3)  latest 20-bit code of channel k+1
//   52                  conversion period in 5 ns PRU cycles
//   56                  the packet inbox's control block
// and writes one 4-word packet per conversion (word k the code of channel
// k+1) through the inbox writer, only while the inbox is ready.
//
// Conversions follow the board's signals as the chips see them: one per
// period of the "dmtimer7" output (the conversion timer the product
// programs), on the range that the three range lines select (bit 0 on
// "gpio1" line 12, bit 1 on "gpio0" line 26, bit 2 on "gpio0" line 27).
// Channel k's input is the current in amperes of the analog world's source
// "sz8_channel_<k+1>", integrated over the conversion period; the code is
// that charge over the range's full-scale charge times 1048575, clipped to
// 0 .. 0xFFFFF.
//
// Fault switch: a source "sz8_channel_<k+1>_gain_error", when present,
// scales channel k's codes by its value (a converter with a gain error).
//
// The pacing, the range and the integration are DDC112Firmware's.

#include <cstdint>
#include <string>

#include "sim/DDC112Firmware.h"

namespace sim {

class SZ8Firmware : public DDC112Firmware {
 public:
  static constexpr std::uint32_t kBlock = 5008;
  static constexpr std::uint32_t kCodes = 4;
  static constexpr std::uint32_t kCodeStride = 12;
  static constexpr std::uint32_t kPeriod = 52;
  static constexpr std::uint32_t kInbox = 56;
  static constexpr std::uint16_t kPacketWords = 4;
  static constexpr unsigned kChannels = 4;

  SZ8Firmware();

  // The analog-world source of channel k (0..3) and of its gain error.
  static std::string inputName(unsigned k);
  static std::string gainErrorName(unsigned k);

  void start(const FirmwareSite& site) override;

 private:
  void convert(std::uint64_t start_ns, std::uint64_t period_ns) override;
};

}  // namespace sim
