#pragma once
// A zero IO over other zero IOs, typically all channel zeros of a board under
// one control: starting it zeroes all of them, and its value is the sum of
// the magnitudes of their zeros. It needs no observed IO of its own.

#include <vector>

#include "core/ZeroIO.h"

class ZeroCombinedIO : public ZeroIO {
 public:
  // Without combined IOs: the owner fills the list, then calls
  // setupCombinedIO and updateCombinedValue.
  explicit ZeroCombinedIO(const VTree& tree);
  // Combines the given zeros, in order.
  ZeroCombinedIO(const VTree& tree, const std::vector<ZeroIO*>& zeros);
  ~ZeroCombinedIO() override;

  // Not hidden, and no hidden IO as parent.
  bool isReady() const override;
};
