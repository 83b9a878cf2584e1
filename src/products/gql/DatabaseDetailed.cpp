#include "products/gql/DatabaseDetailed.h"

#include "core/member.h"

DatabaseDetailed::DatabaseDetailed(const VTree& tree)
    : VectorIOTable(VTree().set("hidden", "true").merge(tree)),
      detailed_data(member::tree(this, "detailed_data", "Detailed Data").set("hidden", "true")) {}

DatabaseDetailed::~DatabaseDetailed() = default;
