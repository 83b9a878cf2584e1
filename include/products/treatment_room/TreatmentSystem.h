#pragma once
// One simulated particle-therapy treatment room and its browser page. The
// room owns its treatment plan ("plan") and its 3-D view ("visual"); the
// configuration places the room devices below it, and the treatment steps
// find them by name as direct children of the room: "imaging", "pps",
// "nozzle" and "gantry". The imaging system reaches the plan's images as
// "plan/patient/images" from the room. A configuration element named "plan"
// or "visual" configures the member of that name.
//
// The page replaces the ordinary node page: a header strip with the site
// logo and the room's title, then one card holding the plan's page and the
// 3-D view side by side. The room's own toolbar, tabs and fields are never
// shown.

#include "core/Component.h"
#include "products/treatment_room/TreatmentPlan.h"
#include "products/treatment_room/Visual3D.h"

class TreatmentSystem : public Component {
 public:
  explicit TreatmentSystem(const VTree& tree);
  ~TreatmentSystem() override;

  // The base's pass only; the plan subscribes its own handlers once it has
  // been initialised.
  void init3() override;
  HTML& renderHTML(HTML& element) const override;

  // The logo of the browser application, shipped with it.
  static constexpr const char* kLogo = "/root/web/logo.svg";

  TreatmentPlan plan;
  Visual3D visual;
};
