#pragma once
// The beams of the chosen run-preset program and the run's header in the run
// preset workspace; rows are stored oldest first and shown newest first, so
// shown row k of a column of n entries is its element n - 1 - k.
//
// The program choice (run_preset_mode) offers the stored programs in name
// order in ten option slots; the chosen program's name is kept in
// selected_run_preset_mode, across restarts. Choices made before the table
// has started (`ready`) are ignored, so the select's own start passes never
// overwrite the stored choice.
//
// Threads: the column changes (append, row rewrite, emptying) are queued on
// the root's I/O service and run there in the order queued; the loads query
// on the caller's thread and queue their rows. The header IOs and
// gaussian_fit_vector are written on the caller's thread. Program and
// detector names reach SQL only as bound values.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/ProgressIO.h"
#include "core/SelectIO.h"
#include "core/StateIO.h"
#include "core/StringIO.h"
#include "core/VectorIO.h"
#include "core/VectorIOTable.h"
#include "sql/SqliteWrapper.h"
#include "web/WorkWindow.h"

class RunPresetOverview : public VectorIOTable {
 public:
  // The table alone, filling the window's height.
  class DerivedWindow : public ReferenceWorkWindow<RunPresetOverview> {
   public:
    DerivedWindow(const VTree& tree, RunPresetOverview& table);
    ~DerivedWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  // The programs the choice offers at most.
  static constexpr std::size_t kOptionSlots = 10;
  // The rows the displayed columns keep.
  static constexpr std::size_t kRowLimit = 10;

  explicit RunPresetOverview(const VTree& tree);
  ~RunPresetOverview() override;

  // Queues the append of one beam's row; the displayed columns then keep the
  // newest ten.
  void postMessage(int sample_count, const std::string& time, double nominal_energy, double measured_energy,
                   double centroid, double sigma, double amplitude, double theoretical_sigma,
                   const std::string& result);
  // Queues the rewrite of shown row `row` in every column; a column without
  // that row keeps what it has.
  void updateMessage(int row, int sample_count, const std::string& time, double nominal_energy,
                     double measured_energy, double centroid, double sigma, double amplitude,
                     double theoretical_sigma, const std::string& result);
  // Queues the emptying of every row column.
  void clearAll();
  // Today's date and "not complete", uncoloured: a run that has not ended.
  void resetHeader();
  // Empty rows for the beams of the chosen program, beam k as row k.
  void loadProgramBeams();
  // Shows the stored run of that name, or with an empty name the latest run
  // of the chosen program and detector: its header and its beams.
  void loadRun(const std::string& name);
  // Gives the option slots the names of the stored programs, in name order
  // (the slots beyond them hidden and unnamed), and selects the slot named
  // selected_run_preset_mode again. With no program stored nothing changes.
  void loadRunPresetOptions();
  // The program chosen in run_preset_mode becomes selected_run_preset_mode,
  // once the table has started and when the option has a name.
  void onProgramChosen();

  // False until the table has started.
  std::atomic<bool> ready{false};
  SqliteWrapper database;

  StringVectorIO time;
  AnalogVectorIO nominal_energy;
  AnalogVectorIO measured_energy;
  AnalogVectorIO centroid;
  AnalogVectorIO sigma;
  AnalogVectorIO amplitude;
  AnalogVectorIO theoretical_sigma;
  VectorIO<std::uint16_t> sample_count;
  StringVectorIO result;
  // The row the browser chose, counted in shown order; -1 for none.
  IO<int> selected_row_index;
  ProgressIO run_preset_progress_bar;
  SelectIO run_preset_mode;
  StringIO selected_run_preset_mode;
  StringIO selected_detector_mode;
  VectorIO<double> expected_bars;
  // Centroid, sigma, amplitude and theoretical sigma of each beam.
  VectorIO<double> gaussian_fit_vector;
  StateIO<std::string> run_preset_result;
  StringIO run_preset_date;
  DigitalIO running;
  AnalogIO process_time;
  AnalogIO process_period_time;
  AnalogIO compare_energy;
  StringIO beam_complete_status;
  DerivedWindow window;

 private:
  struct Row {
    std::uint16_t sample_count;
    std::string time;
    double numbers[6];  // nominal, measured, centroid, sigma, amplitude, theoretical sigma
    std::string result;
  };
  void onInitialised();
  void append(const Row& row);
  void rewrite(int row, const Row& values);
  void empty();
  // The six number columns in the order of Row::numbers.
  AnalogVectorIO* numberColumns(std::size_t k);

  // After run_preset_mode: the slots are its children and die before it.
  std::vector<std::shared_ptr<ButtonIO>> option_slots_;
};
