#pragma once
// One channel of the octal 16-bit SoftSpan converter: an analog output
// channel whose codes are unsigned and count from the bottom of its output
// span (min_output to max_output, whole volts) instead of being signed
// around 0 V. The chip's serial traffic is the firmware's; the program only
// supplies the codes and reads back the converter's.
//
// A span without codes (max_output equal to min_output, or max_output 0)
// writes code 0, leaves the readback alone and logs one error per change of
// the span.

#include <atomic>
#include <cstdint>

#include "core/IO.h"
#include "devices/AnalogOutIO.h"

class LTC2666 : public AnalogOutIO {
 public:
  explicit LTC2666(const VTree& tree);
  ~LTC2666() override;

  std::int16_t voltageToCode(double volts) const override;
  void updateReadback() override;

  IO<unsigned char> command_codes;
  IO<unsigned char> address;
  IO<unsigned short> data;
  IO<signed char> max_output;
  IO<signed char> min_output;

 protected:
  void started() override;

 private:
  // False, logged once per span, for a span that has no codes.
  bool spanUsable() const;

  mutable std::atomic<bool> span_reported_{false};
};
