#pragma once
// An integrator whose value is the sum of the values of other integrators:
// starting it starts all of them, clearing it clears them, and its units
// follow the first of them.

#include <vector>

#include "core/IntegratorIO.h"

class IntegratorCombinedIO : public IntegratorIO {
 public:
  // Without combined IOs: the owner fills the list, then calls
  // setupCombinedIO and updateCombinedValue.
  explicit IntegratorCombinedIO(const VTree& tree);
  // Combines the given integrators, in order.
  IntegratorCombinedIO(const VTree& tree, const std::vector<IntegratorIO*>& integrators);
  ~IntegratorCombinedIO() override;
};
