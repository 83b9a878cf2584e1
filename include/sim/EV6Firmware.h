#pragma once
// Stands in for the PRU0 firmware of the two-channel DDC112 board
// ("ev6_pru0"). Its records in PRU shared RAM, from byte 0xE4:
//   0xE4 + 12i + 4   physical address of channel i's lookup table (the
//                    program hands it out; i = 0, 1)
//   0xE4 + 12i + 8   latest 20-bit code of channel i
//   0xE4 + 0x28      conversion period in 5 ns PRU cycles
// and one 3-word packet per conversion into the subsystem's packet inbox
// (byte 204), only while the inbox is ready: the over-range flags (bit i for
// channel i), then each channel's table entry for its code as a float.
//
// Conversions follow the board's signals as the chip sees them: the chip
// converts on both edges of the "dmtimer5" output, so at twice its
// frequency (the integration frequency the product programs as half); the
// range is the one the three range lines select (bit 0 on "gpio0" line 31,
// bit 1 on "gpio1" line 28, bit 2 on "gpio0" line 30). Channel i's input is
// the current in amperes of the analog world's source "ev6_channel_<i+1>",
// integrated over the conversion period; the code is that charge over the
// range's full-scale charge times 1048575, clipped to 0 .. 0xFFFFF, and a
// charge beyond full scale raises the channel's over-range flag.
//
// Fault switch: a source "ev6_channel_<i+1>_gain_error", when present,
// scales channel i's codes by its value (a converter with a gain error).
//
// The pacing, the range and the integration are DDC112Firmware's.
//
// The dose controller's block follows at shared RAM + 0x110, its header
// played by a ControllerFirmware at one sample per conversion. While a
// session is active each conversion adds channel 1's table entry (a float in
// sample units) to the f32 at 0x148; the session's one point ends when that
// sum reaches the f32 target at 0x140, which completes it. A reset zeroes
// the sum. Every sample the input records take the PRU input word masked by
// their mask (previous state from the current one), and the dose-enable
// output reads 1 while active, the other outputs 0.
//
// Control points: while the table the descriptor names holds rows (mapped,
// a row block, more than kColumnPointTarget columns), each point takes its
// target from its row: every active sample writes the current row's f32 in
// column kColumnPointTarget (the demo's map names it "point_charge_target")
// at 0x140 before the sum grows, so the program reads back the target of
// the point being played. The sum runs over the whole session, so a row's
// target is the session's charge at which its point ends; points done
// reaching the point count completes the session, and the last row's target
// stays at 0x140.

#include <cstdint>
#include <memory>
#include <string>

#include "sim/ControllerFirmware.h"
#include "sim/DDC112Firmware.h"
#include "sim/PruContract.h"

namespace sim {

class EV6Firmware : public DDC112Firmware {
 public:
  static constexpr std::uint32_t kBlock = pru::kProductArea;
  static constexpr std::uint32_t kRecordStride = 12;
  static constexpr std::uint32_t kTableAddress = 4;
  static constexpr std::uint32_t kCode = 8;
  static constexpr std::uint32_t kPeriod = 0x28;
  static constexpr std::uint16_t kPacketWords = 3;
  static constexpr unsigned kChannels = 2;
  // The dose controller's block, from the start of the shared RAM, and its
  // fields.
  static constexpr std::uint32_t kControllerBlock = 0x110;
  static constexpr std::uint32_t kInGate = 0xFC;
  static constexpr std::uint32_t kInSafety = 0x108;
  static constexpr std::uint32_t kInPointStart = 0x114;
  static constexpr std::uint32_t kOutPointStarted = 0x120;
  static constexpr std::uint32_t kOutPointDone = 0x128;
  static constexpr std::uint32_t kOutDoseEnable = 0x130;
  static constexpr std::uint32_t kOutQPulse = 0x138;
  static constexpr std::uint32_t kPointTarget = 0x140;
  static constexpr std::uint32_t kAccumulated = 0x148;
  // The column of a control point's target, an f32 in sample units.
  static constexpr std::uint32_t kColumnPointTarget = 2;

  EV6Firmware();

  // The analog-world source of channel i (0 or 1) and of its gain error.
  static std::string inputName(unsigned i);
  static std::string gainErrorName(unsigned i);

  void start(const FirmwareSite& site) override;
  void stop() override;

  // The controller's side of the block; null before start.
  ControllerFirmware* controller() { return controller_.get(); }

 private:
  void convert(std::uint64_t start_ns, std::uint64_t period_ns) override;

  std::uint64_t shared_physical_ = 0;
  std::unique_ptr<InboxWriter> inbox_;
  std::unique_ptr<ControllerFirmware> controller_;
  // Channel 1's table entry of the conversion being sampled.
  float scale_entry_ = 0.0f;

  void startController();
  // The current point's row target into 0x140, while the table has rows.
  void loadRowTarget();
  float loadFloat(std::uint32_t offset) const;
  void storeFloat(std::uint32_t offset, float value);
};

}  // namespace sim
