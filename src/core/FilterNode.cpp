/*
 * Gives filters an enabled field and a filter icon by default. This base filter returns each
 * sample unchanged; derived filters override it.
 */
#include "core/FilterNode.h"

#include "core/member.h"

namespace {

VTree filter_defaults(const VTree& tree) { return VTree().set("icon", "filter").merge(tree); }

}  // namespace

FilterNode::FilterNode(const VTree& tree)
    : Node(filter_defaults(tree)),
      enabled(member::tree(this, "enabled", "Enabled", "Enables or disables the filter.").set("value", "true")) {}

FilterNode::~FilterNode() = default;

double FilterNode::filter(const double& sample) { return sample; }
