#pragma once
// The dose controller of the two-channel integrator product. So far it is
// the controller whose register lock and sample time the product's
// acquisition board keeps: the board locks its registers while a range
// change rescales the channels and sets its delta_time from the integration
// frequency.

#include "products/controls/ControllerBase.h"

class EV6DoseController : public ControllerBase {
 public:
  EV6DoseController(const VTree& tree, AdminManager& admin, ControlPointTable& table);
  ~EV6DoseController() override;
};
