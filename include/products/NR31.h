#pragma once
// The fast beam stop controller: a VZ5 wired to the motor drive of a beam
// stop. The drive does the motion; the controller shows the drive's five
// status lines as named digital inputs ("Homed Status" to "Closed
// Position"), offers its enable and its three trigger inputs as named
// digital outputs ("Motor Drive Enable" to "Trigger Close Command"), whose
// rising edges command an open, a home or a close, and records the drive's
// velocity monitor on analog channel 1 ("Motor Velocity"). The other lines
// and channels are hidden. The texts are set at each start, over whatever
// the configuration or a stored value gave them.

#include "products/VZ5.h"

class NR31 : public VZ5 {
 public:
  explicit NR31(const VTree& tree);
  ~NR31() override;

  // The VZ5's inputs and outputs, then the drive's texts on the lines it
  // uses and the others hidden.
  void resetPinModes() override;

 private:
  void onInitialized();
};
