#pragma once
// The run preset workspace of the beam-range product: runs a stored program
// beam by beam and keeps the history of runs.
//
// A run walks the operator through the program's beams: for each beam the
// alert asks for the beam's nominal energy; once the operator dismisses it,
// Collect is pressed on the product's run-preset acquisition, and the
// finished acquisition is analysed into the beam's row of the overview. At
// the end the run gets its verdict; Save stores it (one run_preset row and
// one gql_main row per beam), Retake measures one chosen beam again, Stop
// ends a run or retake at its next wait.
//
// Built only as the product's child "run_preset": the flow and the windows
// reach the product's nodes, and it raises std::invalid_argument elsewhere.
//
// Threads: runPreset, retakeBeam and promptBeam run on process_run_preset;
// analyzePresetBeam and every change of the overview's columns run on the
// root's I/O service, one job at a time in queue order; the button and
// value handlers on whichever thread fires them. The five flags are the only
// state they share. The run thread reads the overview's columns only after
// the jobs queued before have run: it queues a marker job behind them and
// waits for it. Names reach SQL only as bound values.

#include <atomic>
#include <string>

#include "core/AlertIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/ContextNode.h"
#include "products/gql/RunPresetDetailed.h"
#include "products/gql/RunPresetOverview.h"
#include "sql/SqliteWrapper.h"
#include "web/WorkWindow.h"

class GQL;

class GQLRunPreset : public Component {
 public:
  // The live beam's charge bars above the run's bars with the expected
  // positions of the program's beams.
  class HistogramWindow : public ReferenceWorkWindow<GQL> {
   public:
    HistogramWindow(const VTree& tree, GQL& product);
    ~HistogramWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  // The run's control panel: detector and program, the per-beam table, the
  // verdict, the run's buttons and the history.
  class OverviewWindow : public ReferenceWorkWindow<GQL> {
   public:
    OverviewWindow(const VTree& tree, GQL& product);
    ~OverviewWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  // The log source and line under which an unreadable run status has always
  // been reported.
  static constexpr const char* kSaveLogSource = "src/products/gql/gql_run_preset.cpp";
  static constexpr int kStatusUnreadableLine = 289;

  explicit GQLRunPreset(const VTree& tree);
  ~GQLRunPreset() override;

  // Tells a run waiting on the operator or an acquisition to end, so that
  // the run's thread can be joined.
  void stop0() override;

  // --- the run (on process_run_preset) ------------------------------------------------
  void runPreset();
  void retakeBeam();
  // Asks for beam k, collects it and waits for its analysis: true when the
  // beam was analysed, false when the run was stopped.
  bool promptBeam(int k);

  // --- on the root's I/O service ------------------------------------------------------
  // The collected samples of the current beam into its row.
  void analyzePresetBeam();

  // "pass"/"green" unless an entry of the result column is "Fail" or empty.
  void updateVerdict();
  // Stores the shown run and its beams.
  void saveRun();
  // The expected channel positions of the chosen program's beams for the
  // loaded detector, from the last beam to the first.
  void loadExpectedBars();

  // --- handlers -----------------------------------------------------------------------
  void onInitialised();
  void onSave();
  void onAlertChanged();
  void onRestart();
  void onRetake();
  void onStop();
  void onAcquisitionComplete();
  void onSampleCountChanged();
  void onSelectionChanged();
  void onRowSelected();
  void onProgramsChanged();
  void onProgramSelected();
  void onDetectorSelected();
  void onHistorySelected();

  SqliteWrapper database;
  // A run or retake is in progress.
  std::atomic<bool> processing{false};
  // Stop was pressed during one.
  std::atomic<bool> stop_requested{false};
  // Completed acquisitions are analysed for the run.
  std::atomic<bool> collecting{false};
  // The current beam's analysis has finished.
  std::atomic<bool> beam_done{false};
  // The beam alert is shown and not yet dismissed.
  std::atomic<bool> awaiting_operator{false};

 private:
  GQL& product_;

 public:
  ButtonIO run_preset_save;
  ButtonIO run_preset_restart;
  ButtonIO retake;
  ButtonIO run_preset_stop;
  AlertIO alert_setup_beam;
  RunPresetOverview run_preset_overview;
  RunPresetDetailed run_preset_detailed;
  ContextNode process_run_preset;
  ReferenceWorkWindow<GQL> window;
  HistogramWindow histogram_window;
  OverviewWindow overview_window;

 private:
  // Queues a job on the root's I/O service behind those queued before and
  // waits until it has run; false when the workspace is stopping.
  bool awaitQueuedJobs();
  // The stop path of a beam: flags, Cancel, the buttons and selects.
  void takeStopPath();
  // The selects and buttons of a run in progress, or of a run ended.
  void lockChoices(bool locked);
  // Sleeps the poll period; false once the workspace is stopping.
  bool pause() const;

  // Set when the workspace stops: the run's waits give up.
  std::atomic<bool> closing_{false};
};
