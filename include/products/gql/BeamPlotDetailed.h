#pragma once
// The list of stored normal beams of the selected detector in the beam plot
// workspace, newest first: the rows are stored oldest first, at most 99.
// Beams of type "Master" are never listed. The detector label reaches SQL
// only as a bound value, so a label holding a quote lists its own beams.
//
// Threads: loadBeams runs its query on the calling thread; the emptying and
// the appends are queued on the root's I/O service and run there in the
// order queued. Reloads from several threads queue one whole list after
// the other, so the list never mixes two of them. The selection mark
// follows selected_row_index on the thread that writes it.

#include <mutex>

#include "core/IO.h"
#include "core/StringIO.h"
#include "core/VectorIO.h"
#include "core/VectorIOTable.h"
#include "sql/SqliteWrapper.h"

class BeamPlotDetailed : public VectorIOTable {
 public:
  explicit BeamPlotDetailed(const VTree& tree);
  ~BeamPlotDetailed() override;

  // The table with the browser's row selection, its double-click target
  // (the results workspace) and the column layout.
  HTML& renderContentHTML(HTML& element) const override;
  // An open "Detailed" section holding the table.
  HTML& renderDetailsHTML(HTML& element) const override;

  // Refills the list for the selected detector.
  void loadBeams();
  // Queues the emptying of every column.
  void clearAll();
  // The beam tables gql_main, gql_main_data and gql_beam_detector, when
  // missing; run when the list has initialised.
  void createTables();
  // Queues the append of one beam's row; the oldest row goes when there
  // would be 100.
  void postMessage(const std::string& date_time, const std::string& name, double nominal_energy,
                   double mean_energy, double d80, double energy_spread, double peak_percentage, double total_charge,
                   const std::string& result);

  static constexpr std::size_t kLimit = 100;
  static constexpr const char* kResultsWorkspace = "/root/config/workspaces/results_workspace.json";

  // The list's own connection to the beam database.
  SqliteWrapper database;

  DigitalVectorIO selected;
  StringVectorIO date_time;
  StringVectorIO beam_name;
  AnalogVectorIO nominal_energy;
  AnalogVectorIO measured_energy;
  AnalogVectorIO d80;
  AnalogVectorIO energy_spread;
  AnalogVectorIO peak_percentage;
  AnalogVectorIO total_charge;
  StringVectorIO result;
  // The row the browser chose, counted in shown order (0 the newest); -1
  // for none.
  IO<int> selected_row_index;
  StringIO selected_detector_mode;

 private:
  void append(const std::string& date_time, const std::string& name, const std::vector<double>& values,
              const std::string& result);
  void empty();
  // The selected flags: true only at the chosen row.
  void markSelectedRow();

  // Held while one reload queues its list.
  std::mutex reload_mutex_;
};
