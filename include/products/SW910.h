#pragma once
// The ten-loop fiber optic controller: an AM572x board that is master of ten
// fiber-optic loops to older slave instruments. The firmware of the second
// PRU subsystem drives the loops' lines; their rings lie in that subsystem's
// shared RAM from byte 0xE4 (the loops' ring block with ten loops), set up
// once its window is mapped. One service drains all ten loops and then
// evaluates their slaves, 20 times a second by default.
//
// Around the loops: an identification display and three port expanders on
// "i2c2" (digital inputs, digital outputs, relay status bits), the board
// power line, three relays (hard, soft, utility) and the lines of an external
// safety-relay watchdog, which the first PRU subsystem's firmware tickles.
// While the watchdog reports its status low, the hard and soft relays'
// permits are withheld; a press of "reset_watchdog_button" pulses the
// watchdog's reset line, but only while the status has been read and is low.
//
// The relay lines are driven high at construction: the relays drive them
// inverted, so high is open, and nothing closes before the permits have run.
//
// Threads: construction and the ring set-up on the start passes' thread; the
// poll step on the "poll" service's own thread; the watchdog reset on the
// presser's thread, its pulse ending on the pulse timer's; the interlocks on
// the thread of the expander that reads the status bit.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/DigitalInterlockIO.h"
#include "core/Service.h"
#include "devices/AM572X.h"
#include "devices/GPIOModule.h"
#include "devices/PCF857x.h"
#include "devices/Relay.h"
#include "devices/RelaySense.h"
#include "devices/US2066.h"
#include "products/FiberLoop.h"

class SW910 : public AM572X {
 public:
  static constexpr unsigned kLoops = 10;
  static constexpr std::uint32_t kRingBlock = 0xE4;
  // How long a press of the reset button holds the watchdog's reset line high.
  static constexpr std::uint64_t kWatchdogResetPulseMs = 1000;

  explicit SW910(const VTree& tree);
  ~SW910() override;

  // The ten loops' previews in a row.
  HTML& renderContentHTML(HTML& element) const override;

  // Loop n, 1 to 10.
  FiberLoop& loop(unsigned n) { return *loops_.at(n - 1); }

  IDScreen oled;
  Service poll;

 private:
  std::vector<std::unique_ptr<FiberLoop>> loops_;

 public:
  PCF8574 digital_inputs;
  PCF8574 digital_outputs;
  PCF8574 relay_status_bits;
  GPIOModule::Channel& board_power;
  // Held for the board's wiring; nothing here reads it.
  DigitalIO& enable_sense;
  GPIOModule::Channel& watchdog_tickle;
  GPIOModule::Channel& watchdog_reset;
  DigitalIO& watchdog_status;
  ButtonIO reset_watchdog_button;
  GPIOModule::Channel& hard_relay_line;
  DigitalIO& hard_relay_sense;
  GPIOModule::Channel& soft_relay_line;
  GPIOModule::Channel& utility_relay_line;
  RelaySense hard_relay;
  DigitalInterlockIO hard_relay_watchdog_interlock;
  Relay soft_relay;
  DigitalInterlockIO soft_relay_watchdog_interlock;
  Relay utility_relay;

 private:
  void setupRings();
  void pollLoops();
  void resetWatchdog();
};
