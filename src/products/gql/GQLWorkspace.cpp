#include "products/gql/GQLWorkspace.h"

GQLWorkspace::GQLWorkspace(const VTree& tree) : Component(tree) {}

GQLWorkspace::~GQLWorkspace() = default;
