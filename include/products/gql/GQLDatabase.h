#pragma once
// The database workspace of the beam-range product: search, show, compare,
// edit, delete, import and export stored beams.
//
// Choosing a row of the overview shows that beam in the detail table and
// asks the results workspace for it; with compare mode and the dataset
// switch both on it only draws that beam's channels as the compare line.
// Edit unlocks the shown beam's name, nominal energy and beam type; update
// stores them and locks them again. Delete removes the shown beam only (its
// collect time and name), never other beams of its name.
//
// Node events: EVENT_DATABASE_EDITED after an update (the beam plot list and
// the overview are refreshed, the row choice dropped) and
// EVENT_DATABASE_DELETED after a delete (both lists refreshed); the same
// EVENT_DATABASE_EDITED on the overview (an import) drops the row choice and
// refreshes the beam plot list.
//
// Threads: the row selection runs on the thread that writes the row index;
// delete and the refreshes run as jobs on the root's I/O service.
//
// Built only as the product's child "database": it raises
// std::invalid_argument elsewhere.

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/StringIO.h"
#include "products/gql/DatabaseDetailed.h"
#include "products/gql/DatabaseOverview.h"
#include "web/WorkWindow.h"

class GQL;

class GQLDatabase : public Component {
 public:
  static constexpr Events EVENT_DATABASE_EDITED = static_cast<Events>(8);
  static constexpr Events EVENT_DATABASE_DELETED = static_cast<Events>(10);
  static constexpr const char* kExportFolder = "/root/reports/database_collected_data";

  // The bars of the shown beam over energy with its compare line, above
  // the beam's details and the export, edit, update and delete buttons.
  class HistogramWindow : public ReferenceWorkWindow<GQL> {
   public:
    HistogramWindow(const VTree& tree, GQL& product);
    ~HistogramWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  // The detector choice, the search list and the operation mode.
  class OverviewWindow : public ReferenceWorkWindow<GQL> {
   public:
    OverviewWindow(const VTree& tree, GQL& product);
    ~OverviewWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  explicit GQLDatabase(const VTree& tree);
  ~GQLDatabase() override;

  // The overview's chosen row: shown here and in the results workspace, or
  // drawn as the compare line. An index outside the rows does nothing.
  void selectRow();
  // Deletes the shown beam and empties this detail table and the results
  // workspace; nothing without a shown beam.
  void deleteSelected();
  // The beam of the detail table, with the samples the results workspace
  // loaded for it, as a beam-run CSV file in the export folder, offered by
  // export_button once written. Queued after each row choice outside compare
  // mode, after the results workspace's load of the same beam.
  void exportSelected();
  // The theoretical sigma of a mean energy by the detector variant code
  // (1 High, else Low); 0 for an energy not above 0.
  static double theoreticalSigma(double mean_energy, int variant);

 private:
  GQL& product_;

 public:
  DatabaseOverview database_overview;
  DatabaseDetailed database_detailed;
  ButtonIO delete_button;
  ButtonIO edit_button;
  // The export folder at first, then the last file exported.
  StringIO export_button;
  ButtonIO update_button;
  HistogramWindow histogram_window;
  OverviewWindow overview_window;

 private:
  void onInitialised();
  void onEdit();
  void onUpdate();
  // The editable fields and the update button writable or read-only, the
  // edit button the reverse.
  void lockEditing(bool locked);
  // The overview's row choice dropped, unless already none.
  void dropRowChoice();
};
