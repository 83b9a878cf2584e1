#pragma once
// The results workspace of the beam-range product: one stored beam shown,
// edited, promoted or exported.
//
// Threads: handleDataClick only queues; the load runs on the root's I/O
// service, through the product's database connection.

#include <string>

#include "core/Component.h"
#include "products/gql/data-structure/GQLDataSet.h"

class GQL;

class GQLResults : public Component {
 public:
  explicit GQLResults(const VTree& tree);
  ~GQLResults() override;

  // Queues the load of the stored beam of that collect time.
  void handleDataClick(const std::string& collect_time);
  // Shows the stored beam of that collect time: its collect time, update
  // time and name; nothing changes when none is stored.
  void loadResult(const std::string& collect_time);

 private:
  // The parent product, none when the workspace stands elsewhere.
  GQL* product_;

 public:
  // The beam the workspace shows.
  GQLDataSet selected_dataset;
};
