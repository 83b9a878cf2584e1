#pragma once
// The simulated GPIO bank: a register model of one 32-line bank of the SoC
// that reacts to every store of the program through the register accessors.
//
//  - GPIO_OE (0x134): output enable, active low; all ones at power-on (every
//    line an input).
//  - GPIO_DATAOUT (0x13C): the output levels, 0 at power-on; a store sets it.
//  - GPIO_CLEARDATAOUT (0x190) and GPIO_SETDATAOUT (0x194): every store
//    clears or sets the DATAOUT bits of its mask at once, so two set writes
//    within one tick both count.
//  - GPIO_DATAIN (0x138): the level of each line: the driven DATAOUT bit on an
//    output line, the external level on an input line. It is kept up to date
//    on every change, so a plain load reads it.
//
// External levels are what the wiring puts on the pins (tests, composite
// models of sensors and panels); a line driven by the bank ignores its
// external level until it is an input again. A line may instead follow a
// level source, sampled each time the program reads GPIO_DATAIN.
//
// Line listeners follow the level of the lines (what DATAIN shows): each is
// called with the line and its new level whenever that level changes, after
// the bank's own state is updated, on the thread that made the change. A
// listener must not add or remove listeners of the same bank.
//
// Threads: the bank's state is guarded by its own lock, taken under the
// block's hook lock for the program's stores; listeners run outside that
// lock (for stores still under the block's hook lock, which is recursive).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/PhysicalMemory.h"

namespace sim {

class Machine;

class GpioBank : public RegisterModel {
 public:
  static constexpr std::uint32_t OE = 0x134;
  static constexpr std::uint32_t DATAIN = 0x138;
  static constexpr std::uint32_t DATAOUT = 0x13C;
  static constexpr std::uint32_t CLEARDATAOUT = 0x190;
  static constexpr std::uint32_t SETDATAOUT = 0x194;

  using Listener = std::function<void(unsigned line, bool level)>;

  void reset(RegisterBlock& block) override;
  void stored(RegisterBlock& block, const RegisterStore& store) override;
  bool watchesPlainWrites() const override { return false; }
  bool needsTick() const override { return false; }
  void read(RegisterBlock& block, std::uint32_t offset, unsigned width) override;

  // The external level of an input line (lines 0 to 31; others ignored).
  void setInput(unsigned line, bool level);
  bool input(unsigned line) const;
  // A store of another bus master (a PRU core's firmware) to GPIO_SETDATAOUT
  // or GPIO_CLEARDATAOUT with the line's bit: the line's DATAOUT bit, which
  // shows on DATAIN while the line is an output.
  void driveDataOut(unsigned line, bool level);
  // The external level of the line from `source` from now on (null: back to
  // setInput's level).
  void setInputSource(unsigned line, std::function<bool()> source);
  // What GPIO_DATAIN shows for the line.
  bool level(unsigned line) const;
  bool outputEnabled(unsigned line) const;
  std::uint32_t outputEnableWord() const;
  std::uint32_t dataOut() const;
  std::uint32_t dataIn() const;

  // Returns an id for removeListener.
  int addListener(Listener listener);
  void removeListener(int id);

 private:
  // Recomputes DATAIN into the block; the lines whose level changed.
  std::uint32_t update();  // caller holds mutex_
  void notify(std::uint32_t changed, std::uint32_t levels);

  mutable std::mutex mutex_;
  RegisterBlock* block_ = nullptr;
  std::uint32_t oe_ = 0xFFFFFFFFu;
  std::uint32_t out_ = 0;
  std::uint32_t external_ = 0;
  std::uint32_t in_ = 0;
  std::mutex sources_mutex_;
  std::vector<std::pair<unsigned, std::function<bool()>>> sources_;
  std::mutex listeners_mutex_;
  std::vector<std::pair<int, Listener>> listeners_;
  int next_listener_ = 1;
};

// A line of a bank of the machine, named by the bank and line ("gpio2/10");
// std::invalid_argument when the text names none.
struct GpioLine {
  GpioBank* bank = nullptr;
  unsigned line = 0;
};
GpioLine gpio_line(Machine& machine, const std::string& name);

// The section "gpio inputs" of a "sim/machine.json" text: each key names a
// bank and line ("gpio8/13"), its value an input of the analog world; the
// line is high while that input is above kGpioInputThresholdVolts. An entry
// that cannot be taken logs one "Error: " line, naming `file`, and is skipped.
inline constexpr double kGpioInputThresholdVolts = 1.5;
void configure_gpio_inputs(Machine& machine, const std::string& document, const char* file = "sim/machine.json");

// The section "gpio wiring" of a "sim/machine.json" text: wires between
// digital lines, each from a line whose level it carries (what DATAIN shows
// of it, so an output's driven level) to a line whose external level it sets,
// at once and on every change (the banks' line listeners):
//   "gpio wiring": [{"from": "gpio1/30", "to": "gpio2/10"}]
// The analog world's "wiring" joins analog sources only. An entry that
// cannot be taken logs one "Error: " line and is skipped.
void configure_gpio_wiring(Machine& machine, const std::string& document);

}  // namespace sim
