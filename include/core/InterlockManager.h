#pragma once
// The root's child "interlocks": the device's list of interlocks, their fault
// clearing and report. The root's toolbar shows its drawer button.

#include "core/Node.h"

class InterlockManager : public Node {
 public:
  explicit InterlockManager(const VTree& tree);
  ~InterlockManager() override;
};
