#pragma once
// A four-pin I/O expander with input (0), output (1) and configuration (3)
// registers; channels "channel_1" to "channel_4", bits 0 to 3. A read-only
// channel is an input (its configuration bit set). Output changes reach the
// chip at the next bus step; every step reads the input port into the input
// channels and the output port back into the output channels, so a chip that
// lost power shows its power-on state and is written again.
//
// The bytes and the dirty flag are written by change handlers on the
// setters' threads and read by the update step: a small lock guards them.

#include <cstdint>
#include <mutex>

#include "core/DigitalIO.h"
#include "core/IOArray.h"
#include "devices/I2CSlave.h"
#include "test/Test.h"

class PCA9536 : public I2CSlave {
 public:
  explicit PCA9536(const VTree& tree);
  ~PCA9536() override;

  void updateRegisters();
  bool processI2C();
  void runTest();

  std::uint8_t outputByte() const;
  std::uint8_t configurationByte() const;
  bool dirty() const;

  IOArray<DigitalIO, 4> channels;
  Test test;

 private:
  void onReady();

  mutable std::mutex mutex_;
  std::uint8_t output_ = 0xFF;
  std::uint8_t configuration_ = 0xFF;
  bool dirty_ = true;
};
