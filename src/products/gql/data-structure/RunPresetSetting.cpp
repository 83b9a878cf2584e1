#include "products/gql/data-structure/RunPresetSetting.h"

RunPresetSetting::RunPresetSetting(const VTree& tree) : Component(tree) {}

RunPresetSetting::~RunPresetSetting() = default;
