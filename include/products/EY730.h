#pragma once
// The 256-channel ion-chamber readout: a ZEK6 base board carrying the NW6
// dose mezzanine (child "mezzanine") that measures the primary and
// secondary dose. PRU0 runs the mezzanine's firmware ("ey730_pru0"), PRU1
// the base board's ("zek6_pru1"); the base board's packet inbox keeps the
// first 5220 words of the on-chip RAM, the mezzanine's inbox the rest.

#include "devices/NW6Mezzanine.h"
#include "products/ZEK6.h"

class EY730 : public ZEK6 {
 public:
  explicit EY730(const VTree& tree);
  ~EY730() override;

  // The mezzanine's values before the board's.
  HTML& renderValueHTML(HTML& element) const override;
  // The dose figure above the board's charts.
  HTML& renderContentHTML(HTML& element) const override;

  NW6Mezzanine mezzanine;
};
