#pragma once
// The channel values of the beam chosen in the database workspace.

#include "core/VectorIOTable.h"
#include "products/gql/data-structure/GQLDataSet.h"

class DatabaseDetailed : public VectorIOTable {
 public:
  explicit DatabaseDetailed(const VTree& tree);
  ~DatabaseDetailed() override;

  // The beam shown.
  GQLDataSet detailed_data;
};
