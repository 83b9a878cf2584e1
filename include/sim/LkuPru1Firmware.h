#pragma once
// The stand-in of the room control interface's PRU1 firmware ("lku_pru1"):
// it drives the LKU's one fibre loop from the ring descriptor at shared-RAM
// byte 0xE4 (sim/FiberRing.h), writes its cycle period at 0x258 (u32, counts
// of 5 ns), and plays the accelerator's side of the room.
//
// The loop's line carries a simulated VL70 instrument at address 1 named
// "tku_vl70", the accelerator's interface: its analog output 1 is the beam
// current command (volts). The beam current follows the command with a
// first-order lag and is the instrument's analog input 1 ("lku_beam/current",
// the command's volts); "lku_beam/compliance" (input 4) is the current times
// the compliance factor, and "lku_beam/charge_remaining" (input 2) starts at
// the full charge, runs down with the current delivered and is full again
// once the command is back at 0 V. The eight digital inputs come from the
// sources "accelerator/beam_enable", "accelerator/beam_ok",
// "accelerator/beam_energy_frequency", "accelerator/beam_stop_in",
// "accelerator/beam_stop_out", "accelerator/room_selected",
// "accelerator/soft_fault" and "accelerator/hard_fault" (none: off).
//
// "sim/machine.json" may replace the line ("fiber": {"lku_pru1": {"loop_1": ...}},
// as every ring firmware) and set the beam and the period:
//
//   "lku beam": {"lag_ms": 100, "full_charge_volts": 10, "charge_per_volt_second": 0.5,
//                "compliance_per_volt": 1.2},
//   "lku pru1": {"period_counts": 200000}
//
// (these are the defaults).
//
// Threads: start, stop and tick as every firmware model; the beam's
// readings are read from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/FiberRing.h"

namespace sim {

class AnalogWorld;
class VL70Instrument;

namespace lku_pru1 {
constexpr std::uint32_t kRingBlock = 0xE4;
constexpr std::uint32_t kPeriodWord = 0x258;
constexpr std::uint32_t kDefaultPeriodCounts = 200000;
constexpr const char* kCommand = "tku_vl70/analog_out_1";
constexpr const char* kCurrent = "lku_beam/current";
constexpr const char* kChargeRemaining = "lku_beam/charge_remaining";
constexpr const char* kCompliance = "lku_beam/compliance";

// The beam behind the accelerator's interface.
struct BeamSettings {
  double lag_ms = 100.0;
  double full_charge_volts = 10.0;
  double charge_per_volt_second = 0.5;
  double compliance_per_volt = 1.2;

  // The document's "lku beam" section over the defaults; a value that is no
  // positive number (no number for the charge rate) keeps its default.
  static BeamSettings fromDocument(const std::string& document);
};
}  // namespace lku_pru1

class LkuPru1Firmware : public FiberRingFirmware {
 public:
  LkuPru1Firmware();
  ~LkuPru1Firmware() override;

  void start(const FirmwareSite& site) override;
  void stop() override;
  void tick(std::uint64_t dt_ns) override;

  // The beam now, in volts of the command's scale.
  double beamCurrent() const { return current_.load(); }
  double chargeRemaining() const { return charge_.load(); }
  // The default instrument on the line; null when the machine file chose the line.
  VL70Instrument* instrument() const { return instrument_.get(); }

 private:
  void tickBeam(std::uint64_t dt_ns);

  AnalogWorld* world_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  unsigned core_ = 0;
  std::uint32_t period_counts_ = lku_pru1::kDefaultPeriodCounts;
  std::uint64_t since_slice_ns_ = 0;
  lku_pru1::BeamSettings beam_;
  std::shared_ptr<VL70Instrument> instrument_;
  std::atomic<double> current_{0.0};
  std::atomic<double> charge_{0.0};
};

}  // namespace sim
