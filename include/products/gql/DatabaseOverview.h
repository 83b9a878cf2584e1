#pragma once
// The searchable list of stored beams in the database workspace.

#include "core/StringIO.h"
#include "core/VectorIOTable.h"

class DatabaseOverview : public VectorIOTable {
 public:
  explicit DatabaseOverview(const VTree& tree);
  ~DatabaseOverview() override;

  // Rebuilds the list from the stored beams.
  void search();

  StringIO selected_detector_mode;
};
