#pragma once
// The list of stored normal beams of the selected detector in the beam plot
// workspace, newest first: the rows are stored oldest first, at most 99.
//
// Threads: postMessage only copies its arguments on the caller's thread;
// the columns change on the root's I/O service, in the order queued.

#include "core/IO.h"
#include "core/StringIO.h"
#include "core/VectorIO.h"
#include "core/VectorIOTable.h"
#include "sql/SqliteWrapper.h"

class BeamPlotDetailed : public VectorIOTable {
 public:
  explicit BeamPlotDetailed(const VTree& tree);
  ~BeamPlotDetailed() override;

  // Refills the list for the selected detector.
  void loadBeams();
  // The beam tables gql_main, gql_main_data and gql_beam_detector, when
  // missing; run when the list has initialised.
  void createTables();
  // Queues the append of one beam's row; the oldest row goes when there
  // would be 100.
  void postMessage(const std::string& date_time, const std::string& name, double nominal_energy,
                   double mean_energy, double d80, double energy_spread, double peak_percentage, double total_charge,
                   const std::string& result);

  static constexpr std::size_t kLimit = 100;

  // The list's own connection to the beam database.
  SqliteWrapper database;

  // The row the browser chose, counted in shown order; -1 for none.
  IO<int> selected_row_index;
  StringIO selected_detector_mode;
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

 private:
  void append(const std::string& date_time, const std::string& name, const std::vector<double>& values,
              const std::string& result);
};
