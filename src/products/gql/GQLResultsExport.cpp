/*
 * Exports the selected data set's detailed results by delegating to beam_run_csv.
 */
#include "products/gql/GQLResults.h"
#include "products/gql/beam_run_csv.h"

void GQLResults::exportCSV() {
  beam_run_csv::write_export(kExportFolder, selected_dataset, result_detailed, "Result Export", export_button);
}
