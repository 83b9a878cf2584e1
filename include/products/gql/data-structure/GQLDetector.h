#pragma once
// The library of range detectors of the beam-range product, kept in the
// tables gql_detector and detector_manager of the product's database: each
// record a nickname, a serial number, a variant (high or low), an accessory
// flag, a filter thickness and sigma, and the energy (MeV) of each of the 128
// channels. The records are offered in a dropdown of ten slots; the selected
// one is loaded into the record IOs, where the analysis reads it, and its
// calibration is exported as a CSV report.
//
// Variant codes: 1 = "variant_high", 0 = "variant_low".
//
// Threads: the handlers run on the thread that fires them (the start passes,
// a browser connection); the database goes through the node's own wrapper.

#include <memory>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/SelectIO.h"
#include "core/StringIO.h"
#include "core/VectorIO.h"
#include "sql/SqliteWrapper.h"

class GQLDetector : public Component {
 public:
  static constexpr std::size_t kChannels = 128;
  static constexpr std::size_t kSlots = 10;
  // Fired on the node after a record was deleted.
  static constexpr Events EVENT_DETECTOR_DELETED = static_cast<Events>(10);

  explicit GQLDetector(const VTree& tree);
  ~GQLDetector() override;

  // The slots show the first ten records by serial number; the remembered
  // record (detector_string) is selected again, else the first slot.
  void refreshDetectorList();
  // The selected slot's record into the record IOs and calibration_array.
  void loadSelectedDetector();
  // The calibration of the selected record as "/root/reports/<nickname>.csv".
  void exportCalibrationCsv();
  // 1 while variant_high is selected, else 0.
  int variantValue() const;

  SqliteWrapper database;

 private:
  void onInitialised();

 public:
  SelectIO detector_selection;
  StringIO detector_string;
  IOArray<AnalogIO, kChannels> calibrations;
  VectorIO<double> calibration_array;
  IO<int> id_number;
  StringIO nickname;
  StringIO serial_number;
  SelectIO variant;
  ButtonIO variant_high;
  ButtonIO variant_low;
  DigitalIO accessory;
  AnalogIO filter_thickness;
  AnalogIO filter_sigma;
  StringIO csv_path;

 private:
  // After detector_selection: the slots are its children and die before it.
  std::vector<std::shared_ptr<ButtonIO>> slots_;
};
