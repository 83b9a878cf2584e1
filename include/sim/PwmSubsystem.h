#pragma once
// The simulated PWM subsystem (PWMSS) of the SoC: its eQEP at +0x180 and its
// ePWM at +0x200, as one register model of the subsystem's block.
//
// ePWM: a file of 16-bit registers that keeps what the program stores. What
// it puts out is computed from them while the subsystem's time-base clock
// runs (on the AM335x, bit <index> of PWMSS_CTRL in the control module; the
// other SoCs have no such gate here): the period from TBCTL's counting mode
// and prescalers and TBPRD (time base of 100 MHz), and the share of the
// period each output is high from its action-qualifier word and the compare
// values.
//
// eQEP: QPOSCNT counts pulses while QEPCTL.QPEN is set: pulses that tests
// add, and those of a named source of the analog world, read on every tick
// as pulses per second. A QEPCTL store with SWI set loads QPOSCNT from
// QPOSINIT; a store to QPOSCNT sets it. The unit timer runs while QPEN and
// QEPCTL.UTE are set and QUPRD is not 0: it counts 10 ns ticks, and when it
// reaches QUPRD (a unit time-out) it latches QPOSCNT into QPOSLAT, sets
// QFLG.UTO, clears QPOSCNT when the reset mode says so, and keeps the edges
// counted in the period and the period's length for the firmware models.
//
// Threads: state under the model's own lock, taken under the block's hook
// lock for the program's stores; tests may ask and add from any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "sim/PhysicalMemory.h"

namespace sim {

class Machine;

class PwmSubsystem : public RegisterModel {
 public:
  static constexpr std::uint32_t kEqep = 0x180, kEpwm = 0x200;
  // ePWM registers, from kEpwm.
  static constexpr std::uint32_t TBCTL = 0x00, TBPRD = 0x0A, CMPA = 0x12, CMPB = 0x14, AQCTLA = 0x16, AQCTLB = 0x18;
  // eQEP registers, from kEqep.
  static constexpr std::uint32_t QPOSCNT = 0x00, QPOSINIT = 0x04, QPOSLAT = 0x18, QUTMR = 0x1C, QUPRD = 0x20,
                                 QEPCTL = 0x2A, QFLG = 0x32;
  static constexpr std::uint32_t QPEN = 1u << 3, SWI = 1u << 7, UTE = 1u << 1, UTO = 1u << 11;
  static constexpr std::uint64_t kUnitTickNs = 10;
  static constexpr std::uint64_t kPwmssCtrl = 0x44E10664;
  static constexpr double kTimeBaseHz = 100e6;

  // `clock_bit`: the bit of PWMSS_CTRL that gates the time base, -1 for none.
  PwmSubsystem(Machine& machine, int clock_bit) : machine_(machine), clock_bit_(clock_bit) {}

  void reset(RegisterBlock& block) override;
  void stored(RegisterBlock& block, const RegisterStore& store) override;
  void tick(RegisterBlock& block, std::uint64_t now_ns) override;
  bool watchesPlainWrites() const override { return false; }
  bool needsTick() const override { return has_source_.load() || unit_timer_.load(); }

  // --- ePWM ---
  bool timeBaseClockOn();
  // Counter periods per second; 0 while the clock is off or the counter frozen.
  double pwmFrequency();
  // The share of the period output A (B) is high; 0 while no period runs.
  double dutyA();
  double dutyB();
  std::uint16_t epwmRegister(std::uint32_t offset);

  // --- eQEP ---
  void addPulses(std::uint32_t count);
  // "" for none.
  void setPulseSource(const std::string& name);
  std::uint32_t position();

  // The latest unit time-out: its number (0 before the first), the edges
  // counted in its period and the period's length in 10 ns ticks.
  struct UnitTimeout {
    std::uint64_t number = 0;
    std::uint32_t edges = 0;
    std::uint32_t ticks = 0;
  };
  UnitTimeout lastUnitTimeout();
  // The sim time of the next unit time-out; the largest number while the
  // unit timer stands.
  std::uint64_t nextUnitTimeoutNs();

 private:
  double duty(std::uint16_t actions);
  std::uint16_t read16(std::uint32_t offset) const;  // caller holds mutex_
  void count(std::uint64_t pulses);                   // caller holds mutex_
  bool unitTimerRuns() const;                          // caller holds mutex_
  void unitTimeout();                                  // caller holds mutex_
  void countSource(double rate, std::uint64_t ns);     // caller holds mutex_

  Machine& machine_;
  int clock_bit_;
  std::mutex mutex_;
  RegisterBlock* block_ = nullptr;
  std::string source_;
  std::atomic<bool> has_source_{false};
  double fraction_ = 0;  // pulses of the source not counted yet
  std::uint64_t last_tick_ns_ = 0;
  std::atomic<bool> unit_timer_{false};
  bool unit_running_ = false;
  std::uint64_t unit_ns_ = 0;        // time into the running unit period
  std::uint32_t period_start_ = 0;   // QPOSCNT at the start of the period
  UnitTimeout last_timeout_;
};

}  // namespace sim
