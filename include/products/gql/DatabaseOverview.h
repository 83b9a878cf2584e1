#pragma once
// The searchable list of stored beams in the database workspace.

#include "core/Event.h"
#include "core/StringIO.h"
#include "core/UploadIO.h"
#include "core/VectorIOTable.h"
#include "products/gql/data-structure/BeamRunRecord.h"
#include "sql/SqliteWrapper.h"

class DatabaseOverview : public VectorIOTable {
 public:
  explicit DatabaseOverview(const VTree& tree);
  ~DatabaseOverview() override;

  // Rebuilds the list from the stored beams.
  void search();

  // Fired after a beam-run file was imported and the list searched again.
  static constexpr Events EVENT_BEAM_IMPORTED = static_cast<Events>(8);
  static constexpr const char* kUploadFolder = "/root/reports/collected_data";

  // Reads the file upload_data_csv received into the record and stores its
  // beam, its detector and its sample and sum rows in one transaction.
  // False (one "Error: " line, nothing stored) for a file that cannot be
  // read, that names no beam (no "Name" or no "Date Acquired" value), whose
  // sample rows do not each hold a time and 128 values, or whose beam is
  // stored already. Values reach SQL only as bound values.
  bool uploadBeamRunCSV();

  StringIO selected_detector_mode;
  SqliteWrapper database;
  UploadIO upload_data_csv;
  // The last file imported, until the next import.
  BeamRunRecord record;
};
