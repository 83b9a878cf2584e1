/*
 * Keeps the charge that an interrupted session had already delivered and decides from it whether a
 * new start may go ahead. A start is refused when control point rows would be dosed again or the
 * prescription is already reached.
 */
#include "products/controls/CarriedCharge.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/AnalogIO.h"
#include "core/Node.h"
#include "std/logging.h"

void CarriedCharge::restore(const Node& controller, const AnalogIO& accumulation) {
  if (accumulation.value.isUnset()) return;
  const double charge = AnalogIO::valueIn(accumulation, "nC");
  // A NaN or infinite reading, or exactly zero, leaves nc_ as it was and logs no event.
  if (!std::isfinite(charge) || charge == 0.0) return;
  nc_.store(charge, std::memory_order_relaxed);
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", charge);
  controller.logEvent(std::string("Interrupted Session: ") + text +
                          " nC delivered before the program stopped; a start doses the rest of the prescription, "
                          "Reset clears it",
                      "fault");
}

bool CarriedCharge::allowsStart(const Node& controller, double prescription_nC, bool has_rows) const {
  const double carried = nC();
  if (carried == 0.0) return true;
  if (has_rows) {
    LOG("Error: ", controller.getPath(), " start refused: ", carried,
        " nC of an interrupted session are on record; Reset before the control points are dosed again");
    return false;
  }
  // With 30 nC carried, a prescription of 100 nC may start, while one of exactly 30 nC is refused.
  if (carried < prescription_nC) return true;
  LOG("Error: ", controller.getPath(), " start refused: ", carried,
      " nC of an interrupted session already reach the prescription of ", prescription_nC,
      " nC; Reset to start a new session");
  return false;
}
