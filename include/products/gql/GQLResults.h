#pragma once
// The results workspace of the beam-range product: one stored beam shown,
// edited, promoted or exported.

#include "core/Component.h"
#include "products/gql/data-structure/GQLDataSet.h"

class GQLResults : public Component {
 public:
  explicit GQLResults(const VTree& tree);
  ~GQLResults() override;

  // The beam the workspace shows.
  GQLDataSet selected_dataset;
};
