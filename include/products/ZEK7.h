#pragma once
// The ZEK7 product: the 256-channel charge-integrator product of the ZEK6
// board under its own node-factory key; the NZ5 builds on it.

#include "products/ZEK6.h"

class ZEK7 : public ZEK6 {
 public:
  explicit ZEK7(const VTree& tree);
  ~ZEK7() override;
};
