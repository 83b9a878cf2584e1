#pragma once
// The setting workspace of the beam-range product: detector records,
// tolerances, run-preset programs, plot colours and the board's settings.

#include "core/Component.h"

class GQLSetting : public Component {
 public:
  explicit GQLSetting(const VTree& tree);
  ~GQLSetting() override;
};
