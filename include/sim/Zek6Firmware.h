#pragma once
// The stand-in of the ZEK6 boards' PRU1 firmware ("zek6_pru1"): it clocks
// eight simulated DDC232 converters of 32 inputs each and streams one packet
// of 261 words per integration into the subsystem's packet inbox. PRU0's
// image of these products ("zek6_pru0") runs no model.
//
// Its block in PRU shared RAM (byte 228 on), offsets from the block:
//   4, 8        TCLR and TLDR of the conversion timer, written by the program;
//               the converters integrate twice per timer period
//   12          readback sequence, counted up after every configuration load
//   16 (16-bit) configuration word to load; 0xFFFF: nothing to load. The
//               stand-in takes a word by putting 0xFFFF back (the converters
//               start with 0x0E80)
//   20 + 4n     the configuration read back from converter n (low 16 bits)
//   56          the integration period in PRU cycles of 5 ns
//   64 + 12i    the first word of channel i's record: its latest code
//   3192 + 4i   (16-bit) the converter input that packet word i carries; an
//               entry of 256 or more gives 0
// Packet: 256 signed codes, the input's charge per integration over the
// loaded range's full-scale charge, times 2^16 (or 2^20 in 20-bit format),
// clipped to +-2^16 (2^20); then five status words, the first a packet
// counter, the others 0, or, while PRU0 runs a dose session
// (sim/SessionStatusRecord.h), that session's status of its latest sample.
// Packets are written only while the inbox is ready.
//
// Time: integrations follow the sim clock, and none is lost to a loaded
// machine: a late tick integrates every period due since the last one (at
// most kMaxPacketsPerTick a tick, the rest in the ticks after, up to four
// seconds of them), each timed back from the end of the tick's dt. A full
// ring puts the integrations off until the program has read (up to four
// seconds of them; beyond that a packet is lost as an overrun): each
// packet is integrated as it is written, so the program's sample clock,
// which counts the packets in the ring, also counts every one converted
// before them.
//
// Inputs: the analog world's sources "zek6/x" (inputs 0 to 127) and "zek6/y"
// (128 to 255), currents in amperes; a profile source gives each input its
// own value, any other source the same value to the whole plane. The
// machine's detector "zek6" (sim/Detector.h), when there is one, adds the
// current that the high-voltage supply drives through each input's detector.
//
// Fault switches for tests: converter n reads back another range, or the
// other format; an input's gain error (its charge times a factor, 1 by
// default), which the calibrations measure.
//
// Threads: start, stop and tick as every firmware model; the fault switches
// are atomics that tests flip from their own thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "sim/Firmware.h"
#include "sim/PruContract.h"

namespace sim {

namespace zek6 {
constexpr std::uint32_t kBlock = pru::kProductArea;
constexpr std::uint32_t kTimerControl = 4, kTimerLoad = 8, kReadbackSequence = 12, kConfiguration = 16;
constexpr std::uint32_t kReadback = 20, kPeriod = 56, kChannelRecords = 64, kRecordSize = 12, kChannelMap = 3192;
constexpr std::uint32_t kChannels = 256, kPlaneInputs = 128, kStatusWords = 5, kPacketWords = 261, kConverters = 8;
constexpr std::uint16_t kNothingToLoad = 0xFFFF, kDefaultWord = 0x0E80;
constexpr const char* kSourceX = "zek6/x";
constexpr const char* kSourceY = "zek6/y";
constexpr const char* kDetector = "zek6";
// The full-scale charge of each range in pC.
constexpr double kFullScale[8] = {12, 50, 100, 150, 200, 250, 300, 350};
}  // namespace zek6

class SessionStatusRecord;

class Zek6Firmware : public FirmwareModel {
 public:
  // A tick integrates at most this many periods; the rest wait for the next.
  static constexpr unsigned kMaxPacketsPerTick = 64;
  // The periods kept due at most, in ns: a program that reads late, or a sim
  // thread that runs late, loses nothing within four seconds.
  static constexpr double kMaxBacklogNs = 4e9;

  Zek6Firmware();
  ~Zek6Firmware() override;
  void start(const FirmwareSite& site) override;
  void stop() override;
  void tick(std::uint64_t dt_ns) override;

  // Converter n reads back `range` (0 to 7) in place of the loaded one; -1
  // ends the fault.
  void setRangeFault(unsigned converter, int range);
  // Converter n reads back the other format.
  void setFormatFault(unsigned converter, bool flipped);
  // Input 0 ... 255 integrates `factor` times its current.
  void setInputGain(unsigned input, double factor);

  std::uint16_t loadedWord() const { return loaded_.load(std::memory_order_acquire); }
  std::uint32_t packetCount() const { return packets_.load(std::memory_order_acquire); }
  // Integrations per second from the timer words now; 0 while the timer is off.
  double integrationRate() const;

 private:
  void loadConfiguration();
  void integrate(std::uint64_t at_ns, double period_s);

  Machine* machine_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  std::unique_ptr<InboxWriter> inbox_;
  std::unique_ptr<SessionStatusRecord> session_;
  double timer_clock_hz_ = 0;
  double phase_ns_ = 0;
  std::atomic<std::uint16_t> loaded_{zek6::kDefaultWord};
  std::atomic<std::uint32_t> packets_{0};
  std::array<std::atomic<int>, zek6::kConverters> range_fault_{};
  std::array<std::atomic<bool>, zek6::kConverters> format_fault_{};
  std::array<std::atomic<double>, zek6::kChannels> input_gain_{};
  std::array<double, zek6::kChannels> currents_{};
  std::array<std::int32_t, zek6::kChannels> codes_{};
};

}  // namespace sim
