#include "products/NW6MezzanineCalibration.h"

#include "devices/NW6Mezzanine.h"
#include "products/ZEK6.h"

NW6MezzanineCalibration::NW6MezzanineCalibration(const VTree& tree, NW6Mezzanine& owner)
    : CalibrationManager(tree, owner.board), mezzanine(owner) {}

NW6MezzanineCalibration::~NW6MezzanineCalibration() = default;
