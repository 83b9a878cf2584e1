#include "products/EV6Calibration.h"

#include "core/member.h"
#include "products/EV6.h"

EV6Calibration::EV6Calibration(const VTree& tree, EV6& product)
    : CalibrationManager(tree, product),
      product_(product),
      calibrating(member::tree(this, "calibrating", nullptr, "If device is in calibration or zero offset")
                      .set("value", "false")
                      .set("readonly", "true")) {}

EV6Calibration::~EV6Calibration() = default;
