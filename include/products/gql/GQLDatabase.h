#pragma once
// The database workspace of the beam-range product: search, show, edit,
// delete, import and export stored beams.

#include "core/Component.h"
#include "products/gql/DatabaseDetailed.h"
#include "products/gql/DatabaseOverview.h"

class GQLDatabase : public Component {
 public:
  explicit GQLDatabase(const VTree& tree);
  ~GQLDatabase() override;

  DatabaseOverview database_overview;
  DatabaseDetailed database_detailed;
};
