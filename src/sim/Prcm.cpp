/*
 * While reset faults are pending, a stored PRU reset is written back with its bit cleared.
 */
#include "sim/Prcm.h"

namespace sim {

void Prcm::stored(RegisterBlock& block, const RegisterStore& store) {
  if ((store.offset & ~3u) != RM_PER_RSTCTRL || !(store.new_word & kPruReset)) return;
  if (reset_faults_.take() != 0) block.write(RM_PER_RSTCTRL, store.new_word & ~kPruReset);
}

}  // namespace sim
