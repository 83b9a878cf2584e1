/*
 * Extends the dose controller with two interlocks on the beam's distance from its nominal
 * position, one under the stopping permit and one under the pausing permit. Both watch the
 * detector's distance together with dose detection, and differ in that the stopping one latches.
 */
#include "products/QuadrantDoseController.h"

#include "core/member.h"
#include "products/QuadrantDetector.h"

namespace {

// The beam's distance from the nominal position, checked while dose is
// detected (the interlock's default polarity).
VTree distance_interlock(Vertex* permit, const char* latching) {
  // The limit is off until it is enabled, and starts at 1.0 mm with a condition time of 0.1.
  return member::tree(permit, "distance_from_nominal_interlock", "Distance from Nominal Limit",
                      "While the dose is enabled, the beam position must be within the distance limit.")
      .set("enabled/value", "false")
      .set("latching/value", latching)
      .set("upper_limit/value", "1.0")
      .set("upper_limit/units", "mm")
      .set("condition_time/value", "0.1");
}

}  // namespace

// The base takes the detector's first channel and its sum as inputs. It is constructed first, so
// its permits and dose_detected exist when the interlocks refer to them.
QuadrantDoseController::QuadrantDoseController(const VTree& tree, AdminManager& admin, ControlPointTable& table,
                                               QuadrantDetector& detector)
    : DoseController(tree, admin, table, detector.channel_1, detector.channel_sum),
      detector_(detector),
      stopping_distance_interlock(distance_interlock(&stopping_permit, "true"), dose_detected,
                                  detector.distance_from_nominal, {detector.distance_from_nominal, dose_detected}),
      pausing_distance_interlock(distance_interlock(&pausing_permit, "false"), dose_detected,
                                 detector.distance_from_nominal, {detector.distance_from_nominal, dose_detected}) {}

QuadrantDoseController::~QuadrantDoseController() = default;

HTML& QuadrantDoseController::renderHook(HTML& element) const { return DoseController::renderHook(element); }
