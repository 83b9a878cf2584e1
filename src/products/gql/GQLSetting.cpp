#include "products/gql/GQLSetting.h"

GQLSetting::GQLSetting(const VTree& tree)
    : Component(VTree().set("label", "Setting").set("detail", "Setting Workspace").merge(tree)) {}

GQLSetting::~GQLSetting() = default;
