#include "products/gql/GQL.h"
#include "products/gql/GQLDatabase.h"
#include "products/gql/beam_run_csv.h"
#include "std/logging.h"

void GQLDatabase::exportSelected() {
  // The sample rows are the results workspace's, a sibling under the product.
  const auto* product = dynamic_cast<const GQL*>(getParent());
  if (!product) {
    LOG("Error: ", getPath(), " exports only as a workspace of a beam-range product");
    return;
  }
  beam_run_csv::write_export(kExportFolder, database_detailed.detailed_data, product->results.result_detailed,
                             "Database Export", export_button);
}
