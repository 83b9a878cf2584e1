#include "products/gql/GQLDatabase.h"

#include "core/member.h"

GQLDatabase::GQLDatabase(const VTree& tree)
    : Component(VTree().set("label", "Database").set("detail", "Database Workspace").merge(tree)),
      database_overview(member::tree(this, "database_overview", "Data Management")),
      database_detailed(member::tree(this, "database_detailed", "Details")) {}

GQLDatabase::~GQLDatabase() = default;
