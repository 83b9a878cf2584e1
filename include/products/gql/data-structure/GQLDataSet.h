#pragma once
// One beam of the beam-range product in memory: its 128 channel values, its
// identity (name, detector, beam type, times), the results of the analysis,
// the reference beam's values it was compared with and the differences, the
// tolerances it was judged by, and the detector as it was when the beam was
// collected. The product keeps three (the actual, the reference and a
// compare beam) and the workspaces more; none comes from the configuration.
//
// Beam types: code 0 is the option "beam_type_normal" ("Normal"), code 1
// "beam_type_master" ("Master", the reference beam); the database keeps the
// option's label.
//
// Threads: written by the analysis and by the loading of stored beams on the
// thread that runs them, read by the pages through the fields; no lock.

#include <string>

#include "core/AlertIO.h"
#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/SelectIO.h"
#include "core/StateIO.h"
#include "core/StringIO.h"
#include "core/VectorIO.h"
#include "sql/SqliteWrapper.h"

class GQLDataSet : public Component {
 public:
  static constexpr std::size_t kChannels = 128;
  static constexpr int kBeamTypeNormal = 0;
  static constexpr int kBeamTypeMaster = 1;

  // The detector record as it was when the beam was collected.
  class CollectedDetector : public Component {
   public:
    explicit CollectedDetector(const VTree& tree);
    ~CollectedDetector() override;

    StringIO nickname;
    StringIO serial_number;
    // The variant's label ("High", "Low"), not its code.
    StringIO variant;
    StringIO accessory;
    AnalogIO filter_thickness;
    AnalogIO filter_sigma;
    // calibration_1 .. calibration_128, MeV per channel.
    IOArray<AnalogIO, kChannels> calibrations;
    // The 128 calibrations in channel order, rebuilt on every change of one.
    VectorIO<double> calibration_array;
    StringIO suppressed_channels;

   private:
    void rebuildCalibrationArray();
  };

  explicit GQLDataSet(const VTree& tree);
  ~GQLDataSet() override;

  // Ready for a new beam: channels, identity, results, references and
  // differences back to zero, the beam type Normal, the result "n/a". The
  // theoretical sigma, the tolerances and the collected detector stay.
  void clear();
  // Selects the option of code 0 or 1; any other code changes nothing.
  void setBeamType(int code);
  // The selected option's label as stored with the beam: "Master" for the
  // reference option, else "Normal" (also with nothing selected).
  std::string beamTypeValue() const;
  // The four tolerances the beam was judged by, one "- " line each.
  std::string toleranceAlertText() const;
  // A stored beam from the last of `main_rows` (its gql_main row) and the last
  // of `detector_rows` (its gql_beam_detector snapshot): identity, beam type,
  // result, analysis results, references, tolerances, the differences and
  // their colours, the sample count and the collected detector. Either set
  // empty leaves its part as it was. The channels, the Gaussian fit and the
  // suppressed channels stay: not every reader of a stored beam shows them.
  void loadStoredBeam(const SqliteWrapper::Rows& main_rows, const SqliteWrapper::Rows& detector_rows);

  IOArray<AnalogIO, kChannels> channels;
  StringIO beam_name;
  StringIO detector;
  SelectIO beam_type;
  ButtonIO beam_type_normal;
  ButtonIO beam_type_master;
  StringIO collect_time;
  StringIO update_time;
  AnalogIO nominal_energy;
  StateIO<std::string> result_state;
  AnalogIO mean_energy;
  AnalogIO expected_energy;
  AnalogIO delta_energy;
  AnalogIO energy_spread;
  AnalogIO peak_percentage;
  AnalogIO expected_spread;
  AnalogIO delta_spread;
  AnalogIO delta_peak_percentage;
  AnalogIO d80;
  AnalogIO expected_d80;
  AnalogIO delta_d80;
  AnalogIO expected_peak_percentage;
  AnalogIO total_charge;
  AnalogIO centroid;
  AnalogIO sigma;
  AnalogIO theoretical_sigma;
  AnalogIO amplitude;
  AnalogIO user_tolerances_energy;
  AnalogIO user_tolerances_spread;
  AnalogIO user_tolerances_d80;
  AnalogIO user_tolerances_peak_percentage;
  IO<int> sample_count;
  AlertIO info_user_tolerances;
  ButtonIO show_info_user_tolerances;
  // Centroid, sigma, amplitude and theoretical sigma.
  VectorIO<double> gaussian_fit_vector;
  CollectedDetector collected_detector;

 private:
  void onInitialised();
};
