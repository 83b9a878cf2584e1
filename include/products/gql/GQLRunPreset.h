#pragma once
// The run preset workspace of the beam-range product: runs a stored program
// beam by beam and keeps the history of runs.

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "products/gql/RunPresetDetailed.h"
#include "products/gql/RunPresetOverview.h"

class GQLRunPreset : public Component {
 public:
  explicit GQLRunPreset(const VTree& tree);
  ~GQLRunPreset() override;

  // The expected energies of the chosen program's beams for the selected
  // detector.
  void loadExpectedBars();

  ButtonIO run_preset_restart;
  ButtonIO retake;
  RunPresetOverview run_preset_overview;
  RunPresetDetailed run_preset_detailed;
};
