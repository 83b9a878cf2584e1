#include "products/SZ8Calibration.h"

#include "core/member.h"
#include "products/SZ8.h"

SZ8Calibration::SZ8Calibration(const VTree& tree, SZ8& product)
    : CalibrationManager(tree, product),
      product_(product),
      calibrating(member::tree(this, "calibrating", nullptr, "If device is in calibration or zero offset")
                      .set("value", "false")
                      .set("readonly", "true")) {}

SZ8Calibration::~SZ8Calibration() = default;
