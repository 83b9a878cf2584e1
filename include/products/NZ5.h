#pragma once
// The NZ5 product: a ZEK7 with a fast programmable-input current front end,
// its child "nz5_adc", built after every child of the ZEK6. Its PRU0 runs
// "nz5_pru0" (the front end's conversions) and PRU1 the ZEK6's "zek6_pru1"
// (the 256 channels); the product's packet inbox shrinks to 5120 words so
// that the front end's ring fits behind it in on-chip RAM. Defaults that the
// configuration may replace.

#include "devices/NZ5ADC.h"
#include "products/ZEK7.h"

class NZ5 : public ZEK7 {
 public:
  explicit NZ5(const VTree& tree);
  ~NZ5() override;

  // The board's directions, then the output drivers of the front end's
  // lines and of bank 2 line 4.
  void resetOutputs() override;

  // The front end's range, units and value, then the ZEK7's.
  HTML& renderValueHTML(HTML& element) const override;
  // The front end's plot above the ZEK7's content, in one column.
  HTML& renderContentHTML(HTML& element) const override;

  NZ5ADC nz5_adc;
};
