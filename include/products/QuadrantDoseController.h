#pragma once
// The dose controller of the four-channel electrometer: a DoseController whose
// scale input is the quadrant detector's channel 1 and whose observed current
// is the detector's channel sum, with one safety condition of its own: while
// dose is detected, the beam must stay within 1.0 mm of the nominal position
// for no longer than 0.1 s. An interlock under the stopping permit (latching,
// so the stop stays visible until someone clears it) and one under the
// pausing permit (not latching) watch the detector's "distance_from_nominal".
// Both are built disabled; a configuration or an operator enables them.
//
// Not registered with the node factory: the electrometer builds it over its
// detector, which must outlive it.
//
// Threads: as the dose controller; the interlocks are evaluated on the
// thread that changes the distance or "dose_detected", and on the control
// loop through their permits.

#include "core/RangeInterlockIO.h"
#include "products/controls/DoseController.h"

class QuadrantDetector;

class QuadrantDoseController : public DoseController {
 public:
  QuadrantDoseController(const VTree& tree, AdminManager& admin, ControlPointTable& table, QuadrantDetector& detector);
  ~QuadrantDoseController() override;

  // The dose controller's page section.
  HTML& renderHook(HTML& element) const override;

  QuadrantDetector& detector() const { return detector_; }

 private:
  QuadrantDetector& detector_;

 public:
  // Declared in build order; members go in reverse, so the pausing one first.
  RangeEnableInterlockIO stopping_distance_interlock;
  RangeEnableInterlockIO pausing_distance_interlock;
};
