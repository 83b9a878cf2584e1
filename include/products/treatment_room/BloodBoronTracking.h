#pragma once
// The record of one boron infusion: start and end time, the BPA dose, the
// boron mass, the blood boron concentration series (BBC) and a series of
// durations. Nothing in the system writes it after construction; its
// preview shows the concentration series as a small curve that follows the
// bbc value live.
//
// It has no node-factory key: its owner places it as the child
// "blood_boron_tracking" of the plan's patient module, where the boron
// infusion step looks for it.

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/TimeIO.h"
#include "core/VectorIO.h"

class BloodBoronTracking : public Component {
 public:
  explicit BloodBoronTracking(const VTree& tree);
  ~BloodBoronTracking() override;

  // A centred column: the node's link, then a second, textless link holding
  // the "spark curve" figure bound to bbc's value. Returns the column.
  HTML& renderPreviewHTML(HTML& element) const override;

  TimeIO start_time;
  TimeIO end_time;
  AnalogIO bpa;
  AnalogIO boron_mass;
  AnalogVectorIO bbc;
  AnalogVectorIO duration;
};
