#pragma once
// The editor of the stored run-preset programs (named lists of up to ten
// beam energies). It fires its value-changed event (6) when the programs
// changed, so that the run preset workspace refills its choice.

#include "core/Component.h"

class RunPresetSetting : public Component {
 public:
  explicit RunPresetSetting(const VTree& tree);
  ~RunPresetSetting() override;
};
