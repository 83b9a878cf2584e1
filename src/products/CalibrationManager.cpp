#include "products/CalibrationManager.h"

CalibrationManager::CalibrationManager(const VTree& tree) : Component(tree) {}

CalibrationManager::~CalibrationManager() = default;
