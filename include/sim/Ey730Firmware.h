#pragma once
// The stand-in of the EY730's PRU0 firmware ("ey730_pru0"): the NW6 dose
// mezzanine's conversions and the distribution dose session. Two 18-bit
// converters behind transimpedance amplifiers of four ranges each convert at
// the output frequency of the simulated conversion timer ("dmtimer7") and
// stream one two-word packet per conversion into the mezzanine's packet
// inbox; every conversion is also one sample of the dose session, whose
// register block lies at shared RAM + 0x115C (sim/DoseControllerFirmware.h,
// distribution mode). While the timer is stopped nothing is converted and no
// session sample is taken.
//
// Its block in PRU shared RAM (byte 0x1390 on), offsets from the block:
//   0x00, 0x0C  the physical addresses of the channels' lookup tables (program)
//   0x04, 0x10  the latest raw codes of channel 1 and 2
//   0x18        the conversion period in PRU cycles of 5 ns
//   0x38        the control block of the mezzanine's packet inbox
// Packet: the fixed-point table entries of channel 1's and channel 2's codes
// (0 while a table is not handed out), written only while the inbox is ready.
// The session's dose sample is the same fixed-point entry of channel 1's
// code, read through the table address at 0x00.
//
// After every sample the session's status goes to the PRU1 stand-in
// (sim/SessionStatusRecord.h), which writes it into the 256-channel packets.
//
// Analog model: the analog world's inputs "ey730/primary_dose" and
// "ey730/secondary_dose" are the input currents in amperes; each amplifier's
// output, -current x the feedback resistance (10 MOhm, 1 MOhm, 100 kOhm,
// 10 kOhm) that its two range lines select (primary: gpio1 line 12 for bit
// 0, gpio0 line 26 for bit 1; secondary: gpio0 line 27, gpio1 line 17),
// clipped at half the span, is converted as an 18-bit offset-binary code of
// a 24.576 V span (code 131072 at 0 V, clipped to 0 ... 262143). With a
// scanned beam (sim/ScannedBeam.h, from the machine's "scanned beam" section
// or set by a test before the start) the stand-in aims the beam at the
// middle of the running spot's position limits (columns 12-13 for X, 2-3 for
// Y of its row) while the session doses it, and switches it off otherwise;
// the conversions after a change take the new currents.
//
// Time: conversions follow the sim clock; a tick that comes late converts
// every conversion due since the last one (the session counts samples, not
// wall time). A ring that the program has not read puts the conversions off
// (and with them the session's samples) until it has room, up to a second of
// them; beyond that a conversion is lost as an overrun, as the board's.
//
// Threads: start, stop and tick as every firmware model.

#include <atomic>
#include <cstdint>
#include <memory>

#include <optional>

#include "sim/AdcConverter.h"
#include "sim/ConversionPacer.h"
#include "sim/DoseControllerFirmware.h"
#include "sim/InboxFirmware.h"
#include "sim/ScannedBeam.h"
#include "sim/SessionStatusRecord.h"
#include "sim/TransimpedanceAmplifier.h"

namespace sim {

class TickInputs;

namespace ey730 {
constexpr std::uint32_t kBlock = 0x1390;
constexpr std::uint32_t kTable1 = 0x00, kCode1 = 0x04, kTable2 = 0x0C, kCode2 = 0x10, kPeriod = 0x18;
constexpr std::uint32_t kInboxControl = 0x38;
// The dose controller's block in shared RAM.
constexpr std::uint32_t kDoseBlock = 0x115C;
// The spot table's position limits (float cells).
constexpr std::uint32_t kSpotYMin = 2, kSpotYMax = 3, kSpotXMin = 12, kSpotXMax = 13;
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
  // A tick converts at most this many conversions; the rest wait for the
  // next tick, so a late sim thread catches up without losing any.
  static constexpr unsigned kMaxPacketsPerTick = 512;

  Ey730Firmware();
  ~Ey730Firmware() override;
  void start(const FirmwareSite& site) override;
  void stop() override;
  void tick(std::uint64_t dt_ns) override;

  // The beam this stand-in scans; before the start. Without one it takes
  // the machine's "scanned beam" section, if any.
  void setScannedBeam(ScannedBeam::Settings settings) { beam_settings_ = settings; }

  std::uint32_t conversionCount() const { return conversions_.load(std::memory_order_acquire); }
  // The session, for tests; null before the start.
  DoseControllerFirmware* dose() { return dose_.get(); }
  // The beam; null without one.
  const ScannedBeam* beam() const { return beam_.get(); }

 private:
  void convert(const TickInputs& inputs, std::uint64_t at_ns);
  // After a session sample: the status to PRU1 and the beam; true when the
  // beam changed.
  bool followSession();

  TransimpedanceAmplifier amplifiers_[ey730::kChannels];
  AdcConverter converter_;
  ConversionPacer pacer_;
  std::atomic<std::uint32_t> conversions_{0};
  std::uint32_t primary_code_ = 0;
  std::unique_ptr<DoseControllerFirmware> dose_;
  std::unique_ptr<SessionStatusRecord> session_;
  std::optional<ScannedBeam::Settings> beam_settings_;
  std::unique_ptr<ScannedBeam> beam_;
};

}  // namespace sim
