#pragma once
// The channel values of the beam chosen in the database workspace.

#include "core/VectorIO.h"
#include "core/VectorIOTable.h"
#include "products/gql/data-structure/GQLDataSet.h"

class DatabaseDetailed : public VectorIOTable {
 public:
  explicit DatabaseDetailed(const VTree& tree);
  ~DatabaseDetailed() override;

  // The channel charges of the beam shown, the table's only column.
  AnalogVectorIO channels_data;
  // The beam shown.
  GQLDataSet detailed_data;
};
