#pragma once
// The stand-in of the NZ8 electrometer's PRU0 firmware ("nz8_pru0"; its PRU1
// runs the base board's "zek5_pru1" beside it, which converts the inputs):
// the dose controller's firmware side on the register block at shared-RAM
// byte 808 (the common controller header, then the dose fields), and the
// beam-intensity output.
//
//   808   the dose controller's block (sim/DoseControllerFirmware.h): command,
//         state at 808 + 0xE0, active ticks, points done, time-zero ticks
//   1196  beam-intensity flag (u8, the program's): while it reads 1 the
//         firmware drives the ft3 line (gpio0 line 31) with the beam
//         intensity, a square wave toggling every kIntensityHalfPeriodNs;
//         otherwise the line is left as it is.
//
// The controller samples at the base board's conversion rate ("zek5":
// "conversion_frequency" of "sim/machine.json", 100000 Hz unless given), the
// period the program's delta_time announces. Its dose source is channel A:
// the table address and the latest code in the first entry of the ZEK5
// converter's block. Like the minimal firmware it fills its core's cycle
// words with one time slice per millisecond.
//
// Threads: start, stop and tick as every firmware model.

#include <atomic>
#include <cstdint>
#include <memory>

#include "sim/DoseControllerFirmware.h"
#include "sim/Firmware.h"

namespace sim {

namespace nz8 {
constexpr std::uint32_t kControllerBlock = 808;
constexpr std::uint32_t kBeamIntensityFlag = 1196;
constexpr const char* kFt3Bank = "gpio0";
constexpr unsigned kFt3Line = 31;
constexpr std::uint64_t kIntensityHalfPeriodNs = 1500000;
}  // namespace nz8

class Nz8Firmware : public FirmwareModel {
 public:
  void start(const FirmwareSite& site) override;
  void stop() override;
  void tick(std::uint64_t dt_ns) override;

  // The dose side, while the model runs (null before start).
  DoseControllerFirmware* dose() const { return dose_.get(); }
  // Edges put on the ft3 line so far.
  std::uint64_t intensityEdges() const { return edges_.load(std::memory_order_relaxed); }

 private:
  void driveIntensity(std::uint64_t dt_ns);

  Machine* machine_ = nullptr;
  unsigned core_ = 0;
  std::uint8_t* shared_ = nullptr;
  std::unique_ptr<DoseControllerFirmware> dose_;
  std::uint64_t since_slice_ns_ = 0;
  std::uint64_t slices_ = 0;
  std::uint64_t intensity_phase_ns_ = 0;
  bool intensity_level_ = false;
  std::atomic<std::uint64_t> edges_{0};
};

}  // namespace sim
