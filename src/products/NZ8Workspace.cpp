#include "products/NZ8Workspace.h"

#include "core/member.h"
#include "products/NZ8.h"

NZ8Workspace::NZ8Workspace(const VTree& tree)
    : Component(tree),
      product_(dynamic_cast<NZ8*>(getParent())),
      figure_tooltip(member::tree(this, "figure_tooltip").set("x_axis_lines_disabled/value", "false")) {}

NZ8Workspace::~NZ8Workspace() = default;
