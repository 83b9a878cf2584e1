#pragma once
// The stand-in of the EY730's PRU0 firmware ("ey730_pru0"), its NW6 dose
// mezzanine share: two 18-bit converters behind transimpedance amplifiers of
// four ranges each, converting at the output frequency of the simulated
// conversion timer ("dmtimer7") and streaming one two-word packet per
// conversion into the mezzanine's packet inbox. While the timer is stopped
// nothing is converted.
//
// Its block in PRU shared RAM (byte 0x1390 on), offsets from the block:
//   0x00, 0x0C  the physical addresses of the channels' lookup tables (program)
//   0x04, 0x10  the latest raw codes of channel 1 and 2
//   0x18        the conversion period in PRU cycles of 5 ns
//   0x38        the control block of the mezzanine's packet inbox
// Packet: the fixed-point table entries of channel 1's and channel 2's codes
// (0 while a table is not handed out), written only while the inbox is ready.
//
// Analog model: the analog world's inputs "ey730/primary_dose" and
// "ey730/secondary_dose" are the input currents in amperes; each amplifier's
// output, -current x the feedback resistance (10 MOhm, 1 MOhm, 100 kOhm,
// 10 kOhm) that its two range lines select (primary: gpio1 line 12 for bit
// 0, gpio0 line 26 for bit 1; secondary: gpio0 line 27, gpio1 line 17),
// clipped at half the span, is converted as an 18-bit offset-binary code of
// a 24.576 V span (code 131072 at 0 V, clipped to 0 ... 262143).
//
// Threads: start, stop and tick as every firmware model.

#include <atomic>
#include <cstdint>
#include <memory>

#include "sim/AdcConverter.h"
#include "sim/ConversionPacer.h"
#include "sim/InboxFirmware.h"
#include "sim/TransimpedanceAmplifier.h"

namespace sim {

class TickInputs;

namespace ey730 {
constexpr std::uint32_t kBlock = 0x1390;
constexpr std::uint32_t kTable1 = 0x00, kCode1 = 0x04, kTable2 = 0x0C, kCode2 = 0x10, kPeriod = 0x18;
constexpr std::uint32_t kInboxControl = 0x38;
constexpr std::uint32_t kBits = 18, kChannels = 2, kPacketWords = 2;
constexpr double kSpan = 24.576;
constexpr const char* kPrimaryInput = "ey730/primary_dose";
constexpr const char* kSecondaryInput = "ey730/secondary_dose";
constexpr const char* kTimer = "dmtimer7";
constexpr double kFeedbackOhms[4] = {10e6, 1e6, 100e3, 10e3};
// The amplifier of channel 0 (primary) or 1 (secondary), with its two range lines.
TransimpedanceAmplifier amplifier(unsigned channel);
// The converter of both channels.
AdcConverter converter();
}  // namespace ey730

class Ey730Firmware : public InboxFirmware {
 public:
  // Conversions never lag more than this many packets behind the clock.
  static constexpr unsigned kMaxPacketsPerTick = 512;

  Ey730Firmware();
  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;

  std::uint32_t conversionCount() const { return conversions_.load(std::memory_order_acquire); }

 private:
  void convert(const TickInputs& inputs, std::uint64_t at_ns);

  TransimpedanceAmplifier amplifiers_[ey730::kChannels];
  AdcConverter converter_;
  ConversionPacer pacer_;
  std::atomic<std::uint32_t> conversions_{0};
};

}  // namespace sim
