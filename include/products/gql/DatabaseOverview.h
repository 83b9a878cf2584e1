#pragma once
// The searchable list of stored beams in the database workspace: the beams
// of the selected detector that match the search fields (name, a date or a
// date range, nominal energy, beam type), at most 99, the latest kept. Rows
// are stored oldest first and shown newest first, so the row index the
// browser writes counts from the newest.
//
// It also carries the upload of a whole database file and of beam-run CSV
// files, and the two compare flags of the workspace: compare mode
// (btn_compare) and the dataset switch (switch_selection), which can only be
// pressed while compare mode is on.
//
// Search values reach SQL only as bound values; only fixed condition texts
// are joined into the statement. Dates that do not parse drop the date
// condition.
//
// Threads: search runs its query on the calling thread; the emptying and the
// appends are queued on the root's I/O service and run there in the order
// queued. The compare flags are atomic: the buttons write them on the
// browser connections, the row selection reads them anywhere.

#include <atomic>
#include <string>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Event.h"
#include "core/IO.h"
#include "core/SelectIO.h"
#include "core/StringIO.h"
#include "core/TimeIO.h"
#include "core/UploadIO.h"
#include "core/VectorIO.h"
#include "core/VectorIOTable.h"
#include "products/gql/data-structure/BeamRunRecord.h"
#include "sql/SqliteWrapper.h"
#include "web/WorkWindow.h"

// Whether the text begins with a date "%Y-%m-%d", respectively a time
// "%H:%M:%S"; what follows the pattern is not looked at.
bool is_valid_date(const std::string& text);
bool is_valid_time(const std::string& text);

// The upload of a whole beam database: a file that is not a database of the
// product's schema is refused and the database kept; a database that is
// replaced stays beside it as "<target>.bak" (the last one replaced).
class DatabaseUploadIO : public UploadIO {
 public:
  using UploadIO::UploadIO;
  bool replaceTarget(const std::string& received, const std::string& target_file) override;
};

class DatabaseOverview : public VectorIOTable {
 public:
  static constexpr std::size_t kLimit = 100;

  // The upload, search and compare controls above the list.
  class DerivedWindow : public ReferenceWorkWindow<DatabaseOverview> {
   public:
    DerivedWindow(const VTree& tree, DatabaseOverview& table);
    ~DerivedWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  explicit DatabaseOverview(const VTree& tree);
  ~DatabaseOverview() override;

  // The upload, search and compare sections, then the list under its
  // "RESULT DATA" title.
  HTML& renderContentHTML(HTML& element) const override;

  // Rebuilds the list from the stored beams that match the search fields;
  // the row index goes to -1.
  void search();
  // Queues the emptying of every column.
  void clearAll();
  // Queues the append of one row; the oldest goes when there would be 100.
  void postMessage(const std::string& collect_time, const std::string& name, double nominal_energy);

  // The search fields back to their defaults.
  void clearSearchFields();
  // search_button: search; the row index becomes 0 when the list held rows
  // at the press, else -1, set once the new rows are in place.
  void onSearch();
  // btn_compare: compare mode on or off; off also turns the switch off.
  void toggleCompare();
  // switch_selection: the dataset switch on or off.
  void toggleDataset();

  std::atomic<bool> compare_mode{false};
  std::atomic<bool> dataset_switch{false};
  // The list's own connection to the beam database.
  SqliteWrapper database;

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
  StringVectorIO date_time;
  StringVectorIO beam_name;
  AnalogVectorIO nominal_energy;
  DatabaseUploadIO upload_database;
  UploadIO upload_data_csv;
  StringIO search_name;
  DateTimeIO search_start_date;
  DateTimeIO search_end_date;
  AnalogIO search_energy;
  SelectIO search_beam_type;
  ButtonIO beam_type_normal;
  ButtonIO beam_type_master;
  ButtonIO beam_type_run_preset;
  ButtonIO search_button;
  ButtonIO search_clear_button;
  ButtonIO btn_compare;
  ButtonIO switch_selection;
  DerivedWindow window;
  // The row the browser chose, counted in shown order (0 the newest); -1
  // for none.
  IO<int> selected_row_index;
  // The last file imported, until the next import.
  BeamRunRecord record;

 private:
  // The search statement with its conditions; their values into `values`.
  std::string searchStatement(SqliteWrapper::Values& values) const;
  void append(const std::string& collect_time, const std::string& name, double nominal_energy);
  void empty();
};
