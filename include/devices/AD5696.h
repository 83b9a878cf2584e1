#pragma once
// A quad 16-bit DAC whose channel values in volts map onto a ±10 V span, 0 V
// at mid-scale. A change of a channel writes its code at once, on the thread
// that changed it; nothing is written at start-up or polled. The channels
// are writable unless the composing product makes them read-only.
//
// A value that is not a number is not sent: the chip keeps its code (a code
// of 0 would drive the full negative output) and one error line names the
// channel.

#include <cstdint>

#include "core/AnalogIO.h"
#include "core/IOArray.h"
#include "devices/I2CSlave.h"
#include "test/Test.h"

class AD5696 : public I2CSlave {
 public:
  explicit AD5696(const VTree& tree);
  ~AD5696() override;

  bool writeCommand(std::uint8_t command, std::uint16_t value);
  // 32768 + volts x 3276.8, truncated and limited to 0 to 65535.
  static std::uint16_t code(double volts);

  IOArray<AnalogIO, 4> channels;
  Test read_write_test;

 private:
  void writeChannel(std::size_t index);
};
