#pragma once
// The clock node: the device's running time as text ("uptime_message").

#include "core/Node.h"
#include "core/StringIO.h"

class ClockManager : public Node {
 public:
  explicit ClockManager(const VTree& tree);
  ~ClockManager() override;

  StringIO uptime_message;
};
