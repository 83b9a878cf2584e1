#pragma once
// One input of the NW6 dose mezzanine's 18-bit two-channel converter: an
// analog input whose codes are offset binary over a bipolar span of
// range_ x vref_ (24.576 V with the defaults), code 2^17 being 0 V. Its
// front ends are the mezzanine's transimpedance ranges.
//
// Code 0 is the converter's most negative code, which it gives for every
// input at or beyond -span/2 (a dose current at or past the range's full
// scale): it reads -span/2 like its neighbours, not 0 V, so that the
// strongest beam never shows as no current. Codes of 2^resolution and more,
// which the converter cannot produce, read 0 V.

#include "core/AnalogIO.h"
#include "devices/AnalogInIO.h"

class ADS981AnalogInIO : public AnalogInIO {
 public:
  explicit ADS981AnalogInIO(const VTree& tree);
  ~ADS981AnalogInIO() override;

  // Takes the code as the unsigned PRU word; the span and resolution are
  // read when the function is built.
  RawTransfer getRawTransferFunction() const override;

  AnalogIO vref_;
  AnalogIO range_;
};
