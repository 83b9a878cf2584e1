#pragma once
// The database workspace of the beam-range product: search, show, edit,
// delete, import and export stored beams.

#include "core/Component.h"
#include "core/StringIO.h"
#include "products/gql/DatabaseDetailed.h"
#include "products/gql/DatabaseOverview.h"

class GQLDatabase : public Component {
 public:
  explicit GQLDatabase(const VTree& tree);
  ~GQLDatabase() override;

  static constexpr const char* kExportFolder = "/root/reports/database_collected_data";

  DatabaseOverview database_overview;
  DatabaseDetailed database_detailed;
  // The export folder at first, then the last file exported.
  StringIO export_button;

  // The beam of the detail table, with the samples the results workspace
  // loaded for it, as a beam-run CSV file in the export folder, offered by
  // export_button once written. Queued after each row choice outside compare
  // mode, after the results workspace's load of the same beam.
  void exportSelected();
};
