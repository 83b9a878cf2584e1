#pragma once
// The stand-in of the EV370 products' PRU0 firmware ("ev370_micro_pru0"): it
// clocks the 128 DDC232 inputs of the board and streams one packet of 128
// signed codes per conversion into the subsystem's packet inbox.
//
// Its block in PRU shared RAM (byte 228 on), offsets from the block:
//   4, 8        TCLR and TLDR of the conversion timer, written by the program;
//               one conversion per timer period
//   16          the converter configuration word (range in bits 9 to 11,
//               20-bit resolution in bit 8); 0xFF in bytes 16 and 17 means
//               none is written, and the converters keep the last one
//               (initially range 7 at 20 bits)
//   36          the conversion period in PRU cycles of 5 ns
// Packet word k is input k: its charge per conversion over the range's
// full-scale charge, times the full-scale code (1048575 at 20 bits, 65535 at
// 16), limited to the board's over-range marks (2 x 0xFEFFF and -8192 at 20
// bits, 2 x 0xFEFF and -512 at 16). Packets are written only while the
// inbox is ready.
//
// Inputs: the analog world's source "ev370/inputs", currents in amperes; a
// profile source gives each input its own value. For the calibration's tests
// an input's converter can be given a gain error: its charge times a factor.
//
// Threads: start, stop and tick as every firmware model; the gain errors are
// atomics that any thread sets.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "sim/Firmware.h"
#include "sim/PruContract.h"

namespace sim {

namespace ev370 {
constexpr std::uint32_t kBlock = pru::kProductArea;
constexpr std::uint32_t kTimerControl = 4, kTimerLoad = 8, kConfiguration = 16, kPeriod = 36;
constexpr std::uint32_t kInputs = 128;
constexpr std::uint32_t kDefaultWord = 0x0F80;
constexpr const char* kSource = "ev370/inputs";
}  // namespace ev370

class Ev370Firmware : public FirmwareModel {
 public:
  static constexpr unsigned kMaxPacketsPerTick = 64;

  Ev370Firmware();

  // Input `input` (0 ... 127) converts `factor` times its charge; 1 by default.
  void setInputGain(unsigned input, double factor);

  void start(const FirmwareSite& site) override;
  void stop() override;
  void tick(std::uint64_t dt_ns) override;

  std::uint32_t loadedWord() const { return loaded_.load(std::memory_order_acquire); }
  std::uint32_t packetCount() const { return packets_.load(std::memory_order_acquire); }
  double conversionRate() const;

 private:
  void convert(std::uint64_t at_ns, double period_s);

  Machine* machine_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  std::unique_ptr<InboxWriter> inbox_;
  double timer_clock_hz_ = 0;
  double phase_ns_ = 0;
  std::atomic<std::uint32_t> loaded_{ev370::kDefaultWord};
  std::atomic<std::uint32_t> packets_{0};
  std::array<double, ev370::kInputs> currents_{};
  std::array<std::atomic<double>, ev370::kInputs> input_gain_{};
};

}  // namespace sim
