#pragma once
// The results workspace of the beam-range product: one stored beam (its
// summary row, its sample rows and its detector snapshot) shown, promoted to
// the reference, edited, deleted, or cut by one sample, after which the sum
// row is rebuilt and the beam analysed again.
//
// A beam is selected while the shown data set has a beam name and a collect
// time; without one promote, delete, edit, update and sample deletion change
// nothing. The collect time keys every statement; the delete of a whole beam
// also takes its name, so it removes that one beam and no other of its name.
//
// Node events: EVENT_RESULT_EDITED after an edit was saved and
// EVENT_RESULT_DELETED after a beam was deleted (each refreshes the beam
// plot list and the database overview); EVENT_VALUE_CHANGED asks for the
// CSV export of the shown beam, at the end of a load of a beam with samples,
// when an edit is cancelled and after the reload that follows an update.
//
// Sample rows are read in the order of their numeric time, the sum row last.
//
// Threads: loads, promote, delete, the row display and the refreshes run as
// jobs on the root's I/O service in the order queued; edit, update and the
// sample deletion run on the thread that presses the button, the sample
// deletion with its SQL. Values reach SQL only as bound values.
//
// Built only as the product's child "results": it raises
// std::invalid_argument elsewhere.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/SelectIO.h"
#include "core/StringIO.h"
#include "core/VectorIO.h"
#include "products/gql/ResultDetailed.h"
#include "products/gql/data-structure/GQLDataSet.h"
#include "sql/SqliteWrapper.h"
#include "web/WorkWindow.h"

class GQL;

class GQLResults : public Component {
 public:
  static constexpr Events EVENT_RESULT_EDITED = static_cast<Events>(8);
  static constexpr Events EVENT_RESULT_DELETED = static_cast<Events>(10);
  static constexpr const char* kExportFolder = "/root/reports/result_collected_data";

  // The bars of the shown beam over energy, the sample slider and the
  // sample table.
  class HistogramWindow : public ReferenceWorkWindow<GQL> {
   public:
    HistogramWindow(const VTree& tree, GQL& product);
    ~HistogramWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  // The shown beam against its reference values, its verdict, its
  // information with the export, edit, update and delete buttons, and the
  // promote button.
  class OverviewWindow : public ReferenceWorkWindow<GQL> {
   public:
    OverviewWindow(const VTree& tree, GQL& product);
    ~OverviewWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  // The remaining samples of a beam, summed channel by channel.
  struct SampleSums {
    unsigned count = 0;
    float total = 0.0f;
    std::array<float, ResultDetailed::kChannels> sums{};
  };

  explicit GQLResults(const VTree& tree);
  ~GQLResults() override;

  // Whether the shown data set names a stored beam.
  bool hasSelectedDataSet() const;
  // Queues the load of the stored beam of that collect time.
  void handleDataClick(const std::string& collect_time);
  // Queues the display of the row selected_row_index names (0 for a
  // negative index).
  void handleDataClick();

  // Shows the stored beam of that collect time; its sample rows are queued.
  // A collect time that is not stored empties the table and leaves the data
  // set as it was.
  void loadResult(const std::string& collect_time);
  // The selected beam becomes a Master beam of its own mean energy; then
  // the beam of that collect time is loaded again.
  void promote();
  // Edit pressed: unlocks name, nominal energy and beam type for editing,
  // or, pressed again, locks them and asks for the export.
  void onEdit();
  // Update pressed: stores the edits, locks the fields and reloads.
  void onUpdate();
  // The edited name, nominal energy (also as the expected energy) and beam
  // type, with the verdict they give, into the stored beam and its samples.
  void saveEdits();
  // Deletes the selected beam and empties the workspace and the database
  // workspace's detail table.
  void deleteResult();
  // delete_sample_button pressed: the selected row's sample goes, the beam
  // is summed and analysed again and then loaded again.
  void onDeleteSample();
  // The timestamp of the selected row when a beam is selected and the row
  // lies in the table; nothing otherwise.
  std::optional<std::string> deleteSelectedSample() const;
  // Sums the beam's stored samples other than the sum row and the excluded
  // one; with at least one, appends the insert of the new sum row.
  SampleSums writeSumRow(const std::string& name, const std::string& collect_time, const std::string& excluded,
                         std::vector<SqliteWrapper::Statement>& statements) const;
  // The beam analysed again from its summed samples into the data set, and
  // the statements that store its sum row and summary; false (nothing
  // appended, nothing changed) when no sample remains.
  bool reanalyzeSum(const std::string& name, const std::string& collect_time, const std::string& excluded,
                    std::vector<SqliteWrapper::Statement>& statements);
  // The statement that writes the data set into its stored summary row; the
  // nominal energy column takes the expected energy.
  SqliteWrapper::Statement writeDataSet() const;
  // "n/a" for a mean energy of exactly 0, else "Pass" when each deviation
  // from the data set's references lies within its tolerance and every
  // value is finite, else "Fail".
  std::string verdict(double mean_energy, double energy_spread, double d80, double peak_percentage) const;
  // The table's row into the data set's channels, with its fit.
  void showRow(std::size_t row);
  // The shown beam as a beam-run CSV file in the export folder, offered by
  // export_button once written; asked for by EVENT_VALUE_CHANGED.
  void exportCSV();

 private:
  GQL& product_;

 public:
  // True while the selected data set is unlocked for editing.
  bool editing = false;

  ResultDetailed result_detailed;
  GQLDataSet selected_dataset;
  SelectIO selected_detector;
  ButtonIO selected_detector_btn;
  DigitalIO accessory;
  ButtonIO promote_btn;
  ButtonIO delete_button;
  ButtonIO edit_button;
  StringIO export_button;
  ButtonIO update_button;
  VectorIO<int> highlight_bars;
  HistogramWindow histogram_window;
  OverviewWindow overview_window;

 private:
  void onInitialised();
  // Makes the editable fields and the update button read-only or writable.
  void lockEditing(bool locked);
};
