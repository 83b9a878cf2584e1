#pragma once
// The controller's proxy of one slave instrument on a fiber-optic loop. It
// lives as a child of its FiberLoop, which puts it into the slot of its
// address, hands it every reply for that address and evaluates it once per
// cycle.

#include "core/Component.h"
#include "core/IO.h"
#include "products/LowLevelFiberMessage.h"

class FiberLoop;

class FiberSlave : public Component {
 public:
  explicit FiberSlave(const VTree& tree);
  ~FiberSlave() override;

  // A reply from this slave's address, on the loop's cycle thread.
  virtual void handleReply(const LowLevelFiberMessage& message);
  // Once per cycle of the loop, after its receive.
  virtual void evaluateState(FiberLoop& loop);
  // The slave's block on its loop's page.
  virtual HTML& renderDetails(HTML& element) const;

  IO<int> address;
};
