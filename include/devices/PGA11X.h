#pragma once
// A programmable-gain amplifier with an input multiplexer, driven over its
// three-wire serial interface bit by bit on three GPIO lines. channel and
// gain hold the chip's own 4-bit codes; every change of either clocks the
// whole 16-bit write command out again (0x2A, gain code, channel code, most
// significant bit first, data changing only while the clock is low, framed
// by chip select low then high). Not registered: its product builds it.
//
// Threads: writeSettings runs on whichever thread changes channel or gain,
// and at start-up on the start passes' thread. One small lock keeps two
// writes from interleaving their line changes into a corrupt command.

#include <cstdint>
#include <mutex>

#include "core/Component.h"
#include "core/IO.h"
#include "devices/GPIOModule.h"

class PGA11X : public Component {
 public:
  static constexpr std::uint8_t kWriteCommand = 0x2A;

  PGA11X(const VTree& tree, GPIOModule::Channel& chip_select, GPIOModule::Channel& clock,
         GPIOModule::Channel& data);
  ~PGA11X() override;

  // The command for the current channel and gain.
  std::uint16_t command() const;
  // Clocks the command out.
  void writeSettings();

 private:
  void startUp();

  GPIOModule::Channel& chip_select_;
  GPIOModule::Channel& clock_;
  GPIOModule::Channel& data_;
  std::mutex write_mutex_;

 public:
  IO<unsigned char> channel;
  IO<unsigned char> gain;
};
