#include "products/controls/ControllerBase.h"

ControllerBase::ControllerBase(const VTree& tree) : Component(tree) {}

ControllerBase::~ControllerBase() = default;
