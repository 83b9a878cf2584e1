#pragma once
// The beam-range product: the 128-channel charge integrator measuring the
// depth-dose profile of a particle beam, extended by what turns a collected
// beam into a judged, numbered and stored beam record — the beam database,
// the actual, reference and compare beams, the user tolerances, the detector
// records, the run-preset programs, five browser workspaces and a thread of
// its own for run presets.
//
// Label "GQL" and detail "GQL Demonstration" unless the configuration gives
// others; the base's PRU firmware ("ev370_micro_pru0").
//
// Once initialised it mirrors the root's operation mode in operation_mode,
// loads the selected detector into the actual beam's collected detector,
// paints the ADC channels and the shown data sets with the chosen colours,
// and locks the acquisition buttons while the base's Gaussian fit is off.
// A finished collection queues its job on the root's I/O service.
//
// Threads: processCycle runs on the board's acquisition thread; every
// subscribed handler on the thread that changes the value or presses the
// button (a browser connection, the start passes). `busy` is the only flag
// shared for the storing of a beam; no lock is taken here.

#include <atomic>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/ColorPickerIO.h"
#include "core/ContextNode.h"
#include "core/Event.h"
#include "core/VectorIO.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/FigureTooltipIO.h"
#include "products/EV370Micro.h"
#include "products/GaussianFit.h"
#include "products/gql/GQLBeamPlot.h"
#include "products/gql/GQLDatabase.h"
#include "products/gql/GQLResults.h"
#include "products/gql/GQLRunPreset.h"
#include "products/gql/GQLSetting.h"
#include "products/gql/GQLWorkspace.h"
#include "products/gql/data-structure/GQLDataSet.h"
#include "products/gql/data-structure/GQLDetector.h"
#include "products/gql/data-structure/RunPresetSetting.h"
#include "products/gql/data-structure/UserTolerances.h"
#include "sql/SqliteWrapper.h"

class GQL : public EV370Micro {
 public:
  static constexpr const char* kDatabasePath = "/root/config/gql_database.db";

  // Mirrors the root's selected operation mode in the product's
  // operation_mode button: its label, colour and icon, when the selected
  // option is a button; otherwise nothing changes.
  class OperationModeHandler {
   public:
    explicit OperationModeHandler(GQL* product) : product_(product) {}
    void operator()() const;

   private:
    GQL* product_;
  };

  explicit GQL(const VTree& tree);
  ~GQL() override;

  // The base's cycle, then the live evaluation of the actual beam.
  void processCycle() override;

  void onInitialised();
  // Loads the selected detector, copies it into the actual beam, exports
  // its calibration and shows its name in the three lists; then follows the
  // selection and the deletion of records.
  void initDetector();
  // The loaded detector record into the actual beam's collected detector
  // (its suppressed-channel text is the analysis's).
  void snapshotDetector();
  // Colours the root's mode options and mirrors the selected one, now and on
  // every change.
  void setupOperationMode();
  // The bar colour onto the ADC channels, the line colour onto the data sets
  // of the results and database workspaces.
  void applyColors();
  // Collect, cancel and restart are read-only while the base's fit is off;
  // retake also while no row of the run preset overview is chosen.
  void updateAcquisitionButtons();

  std::atomic<bool> busy{false};
  SqliteWrapper database;

  GQLBeamPlot beam_plot;
  GQLRunPreset run_preset;
  GQLResults results;
  // The child "database"; the member name is the wrapper's.
  GQLDatabase database_workspace;
  GQLSetting setting;
  ContextNode process_run_preset;
  ButtonIO operation_mode;
  ButtonIO compare_btn;
  ButtonIO promote_btn;
  GQLDataSet current_data_set;
  GQLDataSet master_data_set;
  GQLDataSet compare_data_set;
  UserTolerances user_tolerances;
  GQLDetector detector_data;
  RunPresetSetting run_preset_settings;
  GaussianFit gql_gaussian_fit;
  AnalogIO expected_energy_input;
  VectorIO<double> current_gaussian_fit;
  VectorIO<double> compare_line_data;
  TableWindowAcquisition run_preset_acquisition;
  GQLWorkspace workspace;
  ColorPickerIO color_picker_line;
  ColorPickerIO color_picker_bar;
  ColorPickerIO color_picker_gaussian_fit;
  ColorPickerIO color_picker_pristine;
  ColorPickerIO color_picker_compare;
  ColorPickerIO color_picker_centroid;
  FigureTooltipIO figure_tooltip;

 private:
  // The name of the selected detector into the three lists that show it.
  void showSelectedDetector();

  // The root's mode select outlives the product.
  Disconnector mode_link_;
};
