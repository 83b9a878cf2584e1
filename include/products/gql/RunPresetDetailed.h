#pragma once
// The history of stored runs of the chosen program and detector in the run
// preset workspace: date, name and result of at most the newest ten runs,
// stored oldest first and shown newest first (shown row k of n is element
// n - 1 - k). A chosen row names its run in selected_run_preset_name; the
// delete button removes that run and its beams.
//
// Threads: the column changes and the deletion are queued on the root's I/O
// service and run there in the order queued; loadHistory queries on the
// caller's thread. Program, detector and run names reach SQL only as bound
// values, so a name holding a quote shows, and deletes, only its own runs.

#include <string>

#include "core/ButtonIO.h"
#include "core/IO.h"
#include "core/StringIO.h"
#include "core/VectorIO.h"
#include "core/VectorIOTable.h"
#include "sql/SqliteWrapper.h"
#include "web/WorkWindow.h"

class RunPresetDetailed : public VectorIOTable {
 public:
  // The rows the table keeps.
  static constexpr std::size_t kRowLimit = 10;

  explicit RunPresetDetailed(const VTree& tree);
  ~RunPresetDetailed() override;

  // Queues the append of one run's row; the oldest goes when there would be
  // eleven.
  void postMessage(const std::string& date, const std::string& name, const std::string& result);
  // Queues the emptying of the table.
  void clearAll();
  // Refills the table from the stored runs of the chosen program and
  // detector, oldest first.
  void loadHistory();
  // Queues the deletion of the stored run of that name with its beams, in
  // one transaction; the history is reloaded when it succeeded. An empty name
  // deletes nothing: single beams carry an empty run name.
  void deleteRunPresetData(const std::string& name);
  // Names the run of the chosen row; a row outside the table (or -1)
  // changes nothing.
  void onRowSelected();
  // An open "History" section with the delete button and the table.
  HTML& renderDetailsHTML(HTML& element) const override;

  SqliteWrapper database;

  StringVectorIO date_time;
  StringVectorIO run_preset_name;
  StringVectorIO result;
  ButtonIO delete_button;
  StringIO selected_run_preset_name;
  ReferenceWorkWindow<RunPresetDetailed> window;
  StringIO selected_run_preset_mode;
  // The row the browser chose, counted in shown order; -1 for none.
  IO<int> selected_row_index;
  StringIO selected_detector_mode;

 private:
  void append(const std::string& date, const std::string& name, const std::string& verdict);
  void empty();
  void removeRun(const std::string& name);
};
