#pragma once
// The ZEK7 product: the ZEK6 board whose Gaussian fits always run, whatever
// "gaussian_enabled" holds, and whose whole system evaluates its component
// tree every 50 control-loop ticks instead of every 5. The NZ5 builds on it.

#include "products/ZEK6.h"

class ZEK7 : public ZEK6 {
 public:
  static constexpr unsigned kEvaluatePeriod = 50;

  explicit ZEK7(const VTree& tree);
  ~ZEK7() override;

  // The board's start pass, then the root's evaluation period; a tree whose
  // top is no root is left alone.
  void init1() override;
  bool isAcquiring() const override;
};
