#pragma once
// The simulated DMTimer: a register model of one general-purpose timer of
// the SoC, reacting to the program's accesses through the register
// accessors.
//
//  - TCRR (0x3C) counts up from the profile's functional clock (divided by
//    the prescaler when TCLR.PRE is set) while TCLR.ST is set; it is brought
//    up to date whenever it is read. On overflow it reloads from TLDR in
//    auto-reload mode (TCLR.AR); in one-shot mode it stops at 0 and ST clears.
//  - A store to TTGR (0x44) loads TCRR from TLDR; a store to TCRR sets it.
//  - TLDR (0x40), TMAR (0x4C) and TCLR (0x38) keep what was stored.
//
// What the timer puts out on its pin follows from TCLR.TRG, PT and CE: the
// output frequency (toggle mode: one period per two events; pulse mode: one
// pulse per event) and, for a toggling output on overflow and match, the
// fraction of the period between reload and match.
//
// Threads: state under the model's own lock, taken under the block's hook
// lock for the program's accesses; tests may ask from any thread.

#include <cstdint>
#include <mutex>

#include "sim/PhysicalMemory.h"

namespace sim {

class Machine;

class DmTimer : public RegisterModel {
 public:
  static constexpr std::uint32_t TCLR = 0x38, TCRR = 0x3C, TLDR = 0x40, TTGR = 0x44, TMAR = 0x4C;
  static constexpr std::uint32_t ST = 1u << 0, AR = 1u << 1, PRE = 1u << 5, CE = 1u << 6, PT = 1u << 12;

  DmTimer(Machine& machine, double clock_hz) : machine_(machine), clock_hz_(clock_hz) {}

  void reset(RegisterBlock& block) override;
  void read(RegisterBlock& block, std::uint32_t offset, unsigned width) override;
  void stored(RegisterBlock& block, const RegisterStore& store) override;
  bool watchesPlainWrites() const override { return false; }
  bool needsTick() const override { return false; }

  // TCRR now.
  std::uint32_t counter();
  bool running();
  // Input clocks from one reload to the next overflow.
  std::uint64_t period();
  // The frequency on the timer pin in Hz; 0 while stopped, in one-shot mode
  // or with no trigger.
  double outputFrequency();
  // A toggling output on overflow and match: the share of the period from
  // the reload to the match; 0.5 for a plain toggling output.
  double outputDuty();

  // The pin frequency that a TCLR and TLDR pair gives on a functional clock,
  // by the rules above; firmware models that are handed a timer's words
  // rather than the timer decode them with it.
  static double outputFrequencyOf(std::uint32_t tclr, std::uint32_t tldr, double clock_hz);

 private:
  // Brings the counter to the sim time (caller holds mutex_).
  void advance();
  double tickRate() const;

  Machine& machine_;
  double clock_hz_;
  std::mutex mutex_;
  RegisterBlock* block_ = nullptr;
  std::uint32_t tclr_ = 0, tldr_ = 0, tmar_ = 0;
  std::uint32_t base_counter_ = 0;  // TCRR at base_ns_
  std::uint64_t base_ns_ = 0;
};

}  // namespace sim
