#pragma once
// The library of range detectors of the beam-range product, kept in the
// tables gql_detector and detector_manager of the product's database: each
// record a nickname, a serial number, a variant (high or low), an accessory
// flag, a filter thickness and sigma, and the energy (MeV) of each of the 128
// channels. The records are offered in a dropdown of ten slots; the selected
// one is loaded into the record IOs, where the analysis reads it, and its
// calibration is exported as a CSV report. Blank records are created, edited
// (Edit unlocks the record IOs, Update writes them and locks them again),
// filled from an uploaded calibration CSV, and deleted.
//
// Variant codes: 1 = "variant_high", 0 = "variant_low".
//
// Nicknames, serial numbers and labels are users' texts: they reach SQL only
// as bound values, and the export file name only as a plain file name. The
// CSV file (csv_path, which the upload target follows) is always a ".csv"
// file directly in "/root/reports"; any other value is set back.
//
// Threads: the handlers run on the thread that fires them (the start passes,
// a browser connection); the CSV import runs on the root's I/O service. The
// database goes through the node's own wrapper.

#include <memory>
#include <mutex>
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
#include "core/UploadIO.h"
#include "core/VectorIO.h"
#include "sql/SqliteWrapper.h"

class GQLDetector : public Component {
 public:
  static constexpr std::size_t kChannels = 128;
  static constexpr std::size_t kSlots = 10;
  // Fired on the node after a record was deleted.
  static constexpr Events EVENT_DETECTOR_DELETED = static_cast<Events>(10);
  // The folder of the calibration CSV files.
  static constexpr const char* kReportsFolder = "/root/reports";

  explicit GQLDetector(const VTree& tree);
  ~GQLDetector() override;

  HTML& renderContentHTML(HTML& element) const override;

  // The slots show the first ten records by serial number; the remembered
  // record (detector_string) is selected again, else the first slot.
  void refreshDetectorList();
  // The selected slot's record into the record IOs and calibration_array.
  void loadSelectedDetector();
  // A blank record of the two texts; the outcome in text_message.
  void addDetector(const std::string& nick, const std::string& serial);
  // Unlocks the record editor.
  void onEdit();
  // Writes the record, lists the records again and locks the editor.
  void onUpdate();
  // The record IOs into the loaded record's row (by id_number).
  bool updateDetector();
  // Deletes the loaded record; the outcome in text_message, event 10 after.
  void onDelete();
  // Whether the uploaded file (upload_csv's digest) is new for the serial
  // number, recording its digest when so or when overwrite_hash is set.
  bool checkHash(const std::string& serial);
  // Imports the uploaded calibration file, then exports and writes the record.
  void parseCsvFile();
  // One line of a calibration file, by its position; false stops the reading.
  bool readCsvRow(std::int32_t line, const std::vector<std::string>& fields);
  // The calibration of the selected record as "/root/reports/<nickname>.csv".
  void exportCalibrationCsv();
  // 1 while variant_high is selected, else 0.
  int variantValue() const;

  // The host path of a calibration file: a ".csv" file directly in the
  // reports folder of the device root, links and ".." resolved; "" otherwise.
  static std::string calibrationFile(const std::string& device_path);

  SqliteWrapper database;

 private:
  void onInitialised();
  // The record IOs writable (editing) or read-only (locked).
  void setEditing(bool editing);
  // Sets csv_path back to its last accepted value when the new one is no
  // calibration file.
  void keepCsvPathConfined();
  void followCsvPath();

  std::mutex csv_path_mutex_;
  std::string accepted_csv_path_;

 public:
  SelectIO detector_selection;
  StringIO detector_string;
  IOArray<AnalogIO, kChannels> calibrations;
  VectorIO<double> calibration_array;
  IO<int> id_number;
  StringIO nickname_add;
  StringIO serial_number_add;
  StringIO text_message;
  StringIO nickname;
  StringIO serial_number;
  SelectIO variant;
  ButtonIO variant_high;
  ButtonIO variant_low;
  DigitalIO accessory;
  AnalogIO filter_thickness;
  AnalogIO filter_sigma;
  StringIO csv_path;
  UploadIO upload_csv;
  ButtonIO new_button;
  ButtonIO edit_button;
  ButtonIO update_button;
  ButtonIO delete_button;
  DigitalIO overwrite_hash;

 private:
  // After detector_selection: the slots are its children and die before it.
  std::vector<std::shared_ptr<ButtonIO>> slots_;
};
