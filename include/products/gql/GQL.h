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
// A finished collection queues its job on the root's I/O service: the
// analysis numbers the beam by the day, computes its profile, fit and
// quantities, judges it against the tolerances and the reference beam, and
// stores it with its samples and its detector in one transaction.
//
// Beam quantities: the centroid m (1-based channel) gives the mean energy E
// by linear interpolation in the detector's calibration table (0 at or
// before channel 1, the last entry at or beyond channel 128, 0 for a mean
// that is not a number); D80 and the straggling R follow from E, the energy
// spread is sqrt(sigma^2 - R^2). Profiles, sums and results are floats;
// conversions and polynomials are evaluated in double.
//
// Verdicts: a beam with a value that is not finite never passes while a
// reference is loaded, and is stored with NULL in place of such a value;
// with no reference (its mean energy 0) the verdict is "n/a".
//
// Threads: processCycle runs on the board's acquisition thread; every
// subscribed handler on the thread that changes the value or presses the
// button (a browser connection, the start passes). `busy` is the only flag
// shared for the storing of a beam; no lock is taken here.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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

  // The quantities of one beam from its fit, its profile's total charge and
  // the detector.
  struct BeamQuantities {
    float centroid = 0;
    float sigma = 0;
    float amplitude = 0;  // pC
    float mean_energy = 0;
    float d80 = 0;
    float energy_spread = 0;
    float peak_percentage = 0;
    float theoretical_sigma = 0;
    // Whether every value above is a finite number.
    bool finite() const;
  };
  // One collected sample: its time in seconds, then the 128 channel values
  // in the sample unit.
  using SampleRow = std::vector<float>;

  explicit GQL(const VTree& tree);
  ~GQL() override;

  // --- analysis and verdict -----------------------------------------------------------
  // A value in the ADC's sample unit as the charge of one integration
  // period, pC.
  float charge(double value) const;
  // The quantities of mean m, sigma s and amplitude a (already in pC) with
  // total charge t (pC), calibration table cal[0..127] (MeV) and variant
  // code (1 High, 0 Low).
  static BeamQuantities quantities(float m, float s, float a, float t, const float* cal, int variant);
  // The actual beam from the live channels and the base's fit.
  void evaluateLive();
  // The actual beam against the reference: differences, colours, verdict.
  void judgeLive();
  // Differences 0, colours gray, result "n/a".
  static void clearVerdict(GQLDataSet& data_set);
  // The collected beam of the base acquisition window: numbered, analysed,
  // judged and stored; the acquisition buttons are locked meanwhile.
  void analyzeBeam();
  // Whether a beam of these values passes against the reference beam.
  bool withinTolerances(double meanEnergy, double energySpread, double d80, double peakPercentage) const;

  // --- beam records -------------------------------------------------------------------
  // The value printed with "%f" and cut (not rounded) after n decimals; a
  // text without a point ("nan", "inf") whole.
  static std::string formatFixed(double value, std::uint8_t decimals);
  // The sample rows of a beam (the last one the sum row, stored as "SUM"),
  // alone in a transaction of their own; false when nothing was stored.
  bool storeBeamSamples(const std::string& name, const std::string& collect_time,
                        const std::vector<SampleRow>& rows);
  // The beam's summary row and detector snapshot, with its sample rows when
  // given, in one transaction; the beam plot list gets its row after the
  // commit. `busy` is set meanwhile. False (one "Error: " line naming the
  // beam) when nothing was stored.
  bool storeBeam(const GQLDataSet& data_set, const std::vector<SampleRow>* rows = nullptr);
  // The next number of the day's beams (or run presets): 1 for the first.
  // -1 when the counter cannot be read, 0 when it is no integer.
  int nextDailyId(const std::string& date_key, bool run_preset);
  // Loads the newest Master beam whose mean energy lies within the mean
  // energy tolerance of the expected energy, else clears the reference.
  void findReferenceBeam(double expected_energy);
  // The stored beam of that collect time as the reference beam, with the
  // channels of its sum row.
  void loadReferenceBeam(const std::string& collect_time);
  // Turns the stored beam into a Master beam of its own mean energy; false
  // when the store refused the change.
  bool markAsReference(const std::string& collect_time);
  // The beam of the beam plot list's selected row becomes the reference,
  // once the store keeps it as a Master beam.
  void promoteToReference();

  // The base's cycle, then the live evaluation of the actual beam.
  void processCycle() override;

  void onInitialised();
  // Loads the selected detector, copies it into the actual beam, exports
  // its calibration and shows its name in the three lists; then follows the
  // selection and the deletion of records.
  void initDetector();
  // The loaded detector record into a data set's collected detector (its
  // suppressed-channel text is the analysis's).
  void snapshotDetector(GQLDataSet::CollectedDetector& collected) const;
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
  // The decimals of the stored sample times: 3, or 6 when samples come
  // closer than 1 ms (3 would print two sample times alike).
  std::uint8_t sampleTimeDecimals() const;
  // The statement that inserts the beam's sample rows.
  SqliteWrapper::Statement sampleStatement(const std::string& name, const std::string& collect_time,
                                           const std::vector<SampleRow>& rows) const;

  // The root's mode select outlives the product.
  Disconnector mode_link_;
};
