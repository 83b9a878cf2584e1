#pragma once
// The simulated PRU-ICSS: a register model of a subsystem's window that
// reacts to the program's stores through the register accessors.
//
//  - CONTROL of core c (at 0x22000 + 0x2000 x c): a store of 0x0A resets the
//    core, sets RUNSTATE (bit 15) and starts the firmware model named by the
//    core's instruction image; a store of 0x0C clears RUNSTATE and stops it.
//    Any other store is kept as written.
//  - STATUS (+0x04), CYCLE (+0x0C) and STALL (+0x10) follow the sim clock
//    while the core runs; they are brought up to date when read.
//  - SYSCFG (0x26004): a store of 16 (standby) sets SUB_MWAIT (bit 5), a
//    store of 5 (OCP port enabled) clears it.
//
// The firmware is chosen by a header at the start of the instruction image
// (what the build's stub images carry): the magic word "FSIM" and the
// firmware's name, NUL-terminated in the following 28 bytes. An image
// without it, or a name without a registered model, runs and does nothing.
//
// Fault switches: a core that never reaches RUNSTATE; SUB_MWAIT stuck at 0 or
// at 1 (the OCP port never settles).
//
// Built-in models: "idle" (does nothing), the minimal firmware (its core's
// cycle words every millisecond, nothing else) and "hello" (the minimal
// firmware with a log entry every second from "hello.c").

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/Firmware.h"
#include "sim/PhysicalMemory.h"

namespace sim {

class Machine;

// Registers the minimal firmware under an image name: for the images whose
// firmware shares no block of its own with the program, so that their cores
// still show that they run.
void register_minimal_firmware(const std::string& image);

class PruSubsystem : public RegisterModel {
 public:
  static constexpr std::uint32_t kControl[2] = {0x22000, 0x24000};
  static constexpr std::uint32_t kStatus = 0x04, kCycle = 0x0C, kStall = 0x10;
  static constexpr std::uint32_t kInstructionRam[2] = {0x34000, 0x38000};
  static constexpr std::uint32_t kSyscfg = 0x26004;
  static constexpr std::uint32_t kRunState = 1u << 15;
  static constexpr std::uint32_t kSubMwait = 1u << 5;
  static constexpr char kImageMagic[4] = {'F', 'S', 'I', 'M'};
  static constexpr std::size_t kImageNameLength = 28;

  enum class MwaitFault { none, stuck_low, stuck_high };

  PruSubsystem(Machine& machine, std::uint64_t base) : machine_(machine), base_(base) {}

  void reset(RegisterBlock& block) override;
  void read(RegisterBlock& block, std::uint32_t offset, unsigned width) override;
  void stored(RegisterBlock& block, const RegisterStore& store) override;
  bool watchesPlainWrites() const override { return false; }
  bool needsTick() const override { return false; }

  void setNeverRuns(unsigned core, bool never) { never_runs_[core & 1] = never; }
  void setMwaitFault(MwaitFault fault) { mwait_fault_ = fault; }
  // The firmware name the core was last started with ("" for none).
  std::string firmwareName(unsigned core) const;
  bool firmwareRunning(unsigned core) const;
  // The model the core runs, for tests that flip its fault switches; null
  // when none runs.
  std::shared_ptr<FirmwareModel> firmware(unsigned core) const { return firmware_[core & 1]; }
  // Starts and stops seen, for tests.
  unsigned starts(unsigned core) const { return starts_[core & 1].load(); }

  // A stub instruction image of a firmware name (what the build writes).
  static std::string stubImage(const std::string& name);

 private:
  void startCore(RegisterBlock& block, unsigned core);
  void stopCore(unsigned core);

  Machine& machine_;
  std::uint64_t base_;
  std::array<std::atomic<bool>, 2> never_runs_{};
  std::atomic<MwaitFault> mwait_fault_{MwaitFault::none};
  std::array<std::shared_ptr<FirmwareModel>, 2> firmware_;  // under the block's hook lock
  std::array<std::string, 2> names_;
  std::array<std::uint64_t, 2> started_ns_{};
  std::array<std::atomic<unsigned>, 2> starts_{};
};

}  // namespace sim
