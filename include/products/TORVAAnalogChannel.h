#pragma once
// One output channel of the ion-chamber simulator's DAC chips: the physical
// output as the value (a strip current in nA, the high current or the high
// voltage), the code last computed for it and the chip channel's calibration
// values. The analog outputs (TORVAAnalogOut) do all the arithmetic; the
// channel only holds the values and keeps its offset register in step with
// its offset: every change of `offset` puts (offset + 32768) modulo 65536
// into `offset_register`, which may also be set on its own and then keeps
// that value until `offset` changes again.
//
// Threads: the offset reaction runs on whichever thread sets `offset`.

#include <cstdint>

#include "core/AnalogIO.h"
#include "core/IO.h"

class TORVAAnalogChannel : public AnalogIO {
 public:
  explicit TORVAAnalogChannel(const VTree& tree);
  ~TORVAAnalogChannel() override;

  IO<std::uint32_t> binary;
  IO<std::uint16_t> gain_register;
  IO<std::uint16_t> offset_register;
  IO<std::int32_t> offset;
  AnalogIO gain;

 private:
  void onOffset();
};
