#pragma once
// The list of browser workspaces of the beam-range product.

#include "core/Component.h"

class GQLWorkspace : public Component {
 public:
  explicit GQLWorkspace(const VTree& tree);
  ~GQLWorkspace() override;
};
