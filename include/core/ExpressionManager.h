#pragma once
// The root's hidden child "expressions": registers the IOs that carry an
// expression symbol and, driven by the control loop, takes the snapshots
// that expressions read of non-analog IOs.

#include <vector>

#include "core/Component.h"

class IOBase;

class ExpressionManager : public Component {
 public:
  explicit ExpressionManager(const VTree& tree);
  ~ExpressionManager() override;

  // Registers an IO whose symbol is not empty (others are ignored).
  void addSymbolIO(IOBase& io);
  // takeSnapshot of every registered IO, in registration order.
  void updateSnapshots();
  // Registered on the thread that starts the tree; read afterwards.
  const std::vector<IOBase*>& symbolIOs() const { return ios_; }

 private:
  std::vector<IOBase*> ios_;
};
