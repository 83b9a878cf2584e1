#pragma once
// The bridge to the legacy device system, the root's child "legacy_system".
// Its reset button stands first among the administration page's buttons.

#include "core/ButtonIO.h"
#include "core/Node.h"

class LegacySystem : public Node {
 public:
  explicit LegacySystem(const VTree& tree);
  ~LegacySystem() override;

  ButtonIO restart_system_button;
};
