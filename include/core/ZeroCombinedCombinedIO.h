#pragma once
// A combined zero that gathers by itself, once started, every combined zero
// in the subtree of its parent: one control that zeroes all boards below it.

#include "core/ZeroCombinedIO.h"

class ZeroCombinedCombinedIO : public ZeroCombinedIO {
 public:
  explicit ZeroCombinedCombinedIO(const VTree& tree);
  ~ZeroCombinedCombinedIO() override;

  HTML& renderContentHTML(HTML& element) const override;

 private:
  void gatherCombinedZeros();
};
