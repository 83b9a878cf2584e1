#pragma once
// One 20-bit channel of a DDC112 converter: an analog input with its own
// gain and background offset, whose lookup table is filled by its own
// transfer function instead of a front-end range's:
//   value = (x - background_offset) x (gain x scalar) - zero / zero_period
// where x is the code times raw_gain, zero the zero offset's value and
// zero_period that zero offset's sample_period. The five values are copied
// when the function is built; a change of gain, background_offset or the
// zero's period marks the table stale so that the next refill takes them
// (the base marks it for the others).

#include "core/AnalogIO.h"
#include "devices/AnalogInIO.h"

class DDC112AnalogInIO : public AnalogInIO {
 public:
  explicit DDC112AnalogInIO(const VTree& tree);
  ~DDC112AnalogInIO() override;

  Transfer getTransferFunction() const override;

 private:
  void onInitialized();

 public:
  AnalogIO gain;
  AnalogIO background_offset;
};
