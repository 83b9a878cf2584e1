#include "products/controls/ControllerBase.h"

#include "core/member.h"

ControllerBase::ControllerBase(const VTree& tree)
    : Component(tree),
      delta_time(member::tree(this, "delta_time", "Delta Time", "The time between samples of the controller.")
                     .set("units", "\u00b5s")
                     .set("readonly", "true")) {}

ControllerBase::~ControllerBase() = default;
