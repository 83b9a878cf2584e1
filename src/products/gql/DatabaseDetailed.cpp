#include "products/gql/DatabaseDetailed.h"

#include "core/member.h"

DatabaseDetailed::DatabaseDetailed(const VTree& tree)
    : VectorIOTable(VTree().set("columns/value", "channels_data").set("hidden", "true").merge(tree)),
      channels_data(member::tree(this, "channels_data", "Current (pC)").set("format", ".3f").set("readonly", "true")),
      detailed_data(member::tree(this, "detailed_data", "Detailed Data").set("hidden", "true")) {}

DatabaseDetailed::~DatabaseDetailed() = default;
