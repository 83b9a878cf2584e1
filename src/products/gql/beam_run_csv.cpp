/*
 * Turns one beam and its sample table into CSV text and writes it to a file offered for download.
 * write_export leads: it builds the text, derives the path from the beam's name, makes the folder,
 * writes the file and then sets the button. Headers come from microList, indexed by Entry, and
 * parseBeamRunLine looks its lines up in the same list, so both must follow its order. A refused
 * or failed export leaves the button's value as it was.
 */
#include "products/gql/beam_run_csv.h"

#include <cstdio>
#include <vector>

#include "formats/CSVBuilder.h"
#include "products/gql/GQL.h"
#include "products/gql/ResultDetailed.h"
#include "products/gql/data-structure/GQLDataSet.h"
#include "products/gql/data-structure/MicroComponent.h"
#include "std/device.h"
#include "std/device_file_name.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace beam_run_csv {

namespace {

constexpr std::size_t kChannels = ResultDetailed::kChannels;

// Rows of the file by their entry in microList.
enum Entry : std::size_t {
  kType = 0,
  kDateAcquired = 1,
  kUserDescription = 2,
  kName = 3,
  kResult = 4,
  kNominalEnergy = 5,
  // Entries 6 and 7 are skipped: the parser has integration time and conversions per sample there,
  // and this export writes neither.
  kMeanEnergy = 8,
  kEnergySpread = 9,
  kD80 = 10,
  kPeakPercentage = 11,
  kAmplitude = 12,
  kCentroid = 13,
  kSigma = 14,
  kExpectedEnergy = 15,
  kExpectedSpread = 16,
  kExpectedD80 = 17,
  kExpectedPeakPercentage = 18,
  kToleranceEnergy = 19,
  kToleranceSpread = 20,
  kToleranceD80 = 21,
  kTolerancePeakPercentage = 22,
  kTotalCharge = 23,
  kDetectorName = 24,
  kCalibrationSerial = 25,
  kDetectorVariantType = 26,
  kFilter = 27,
  kTheoreticalSigma = 28,
  kNumberOfSamples = 29,
  kCalibrationValues = 30,
  kSumValues = 31,
};

std::string printed(double value) { return GQL::formatFixed(value, 6); }

std::string printed(int value) {
  // The longest 32-bit value, "-2147483648", takes 11 characters and the closing zero.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return text;
}

// Headers and values alike pass through to_json; the parser takes enclosing quotes off again.
void cell(CSVBuilder& csv, const std::string& text) { x2x::to_json(text, csv.nextField().text()); }

void row(CSVBuilder& csv, Entry entry, const std::string& value) {
  cell(csv, microList[entry].header);
  cell(csv, value);
  csv.endRow();
}

}  // namespace

// Returns no text in one case, a sample table shorter than the beam's count; a beam without
// samples still gives its header rows.
std::optional<std::string> export_text(const GQLDataSet& beam, const ResultDetailed& samples,
                                       const std::string& description) {
  CSVBuilder csv;
  row(csv, kType, beam.beamTypeValue());
  row(csv, kDateAcquired, beam.collect_time.value.get());
  row(csv, kUserDescription, description);
  row(csv, kName, beam.beam_name.value.get());
  row(csv, kResult, beam.result_state.value.get());
  const std::pair<Entry, const AnalogIO*> numbers[] = {
      {kNominalEnergy, &beam.nominal_energy},
      {kMeanEnergy, &beam.mean_energy},
      {kEnergySpread, &beam.energy_spread},
      {kD80, &beam.d80},
      {kPeakPercentage, &beam.peak_percentage},
      {kAmplitude, &beam.amplitude},
      {kCentroid, &beam.centroid},
      {kSigma, &beam.sigma},
      {kExpectedEnergy, &beam.expected_energy},
      {kExpectedSpread, &beam.expected_spread},
      {kExpectedD80, &beam.expected_d80},
      {kExpectedPeakPercentage, &beam.expected_peak_percentage},
      {kToleranceEnergy, &beam.user_tolerances_energy},
      {kToleranceSpread, &beam.user_tolerances_spread},
      {kToleranceD80, &beam.user_tolerances_d80},
      {kTolerancePeakPercentage, &beam.user_tolerances_peak_percentage},
      {kTotalCharge, &beam.total_charge},
  };
  for (const auto& [entry, io] : numbers) row(csv, entry, printed(io->value.get()));
  const GQLDataSet::CollectedDetector& detector = beam.collected_detector;
  row(csv, kDetectorName, beam.detector.value.get());
  row(csv, kCalibrationSerial, detector.serial_number.value.get());
  row(csv, kDetectorVariantType, detector.variant.value.get());
  row(csv, kFilter, detector.accessory.value.get());
  row(csv, kTheoreticalSigma, printed(beam.theoretical_sigma.value.get()));
  // The count includes the sum row: a count of 11 stands for 10 sample rows, and 11 is what the
  // file states.
  const int sample_count = beam.sample_count.value.get();
  row(csv, kNumberOfSamples, printed(sample_count));

  cell(csv, microList[kCalibrationValues].header);
  for (std::size_t i = 0; i < kChannels; ++i) cell(csv, printed(detector.calibrations[i].value.get()));
  csv.endRow();
  cell(csv, microList[kSumValues].header);
  // This label takes a cell of its own, so the parser reads the sums from cell 2 but the
  // calibration values from cell 1.
  cell(csv, "SUM");
  for (std::size_t i = 0; i < kChannels; ++i) cell(csv, printed(beam.channels[i].value.get()));
  csv.endRow();

  // The last of the beam's rows is its sum row, already written above.
  const std::vector<std::string> times = samples.timestamp.value.get();
  if (times.empty() || sample_count - 1 <= 0) return csv.str();
  const auto rows = static_cast<std::size_t>(sample_count - 1);
  // Checked before the loop, which indexes times by row: a count of 11 needs 10 times, and with 8
  // the export is given up. Surplus times are left out.
  if (rows > times.size()) {
    LOG("Error: the beam '", beam.beam_name.value.get(), "' counts ", sample_count, " rows, its sample table holds ",
        times.size(), "; no file written");
    return std::nullopt;
  }
  std::vector<std::vector<double>> columns;
  columns.reserve(kChannels);
  // Each column is copied once here, so its length stays fixed while the rows are written.
  for (std::size_t i = 0; i < kChannels; ++i) columns.push_back(samples.channel_data[i].value.get());
  for (std::size_t n = 0; n < rows; ++n) {
    cell(csv, "Sample " + printed(static_cast<int>(n + 1)));
    cell(csv, times[n]);
    // A column shorter than the times (its row not yet appended) gives no cell.
    for (const std::vector<double>& column : columns)
      if (n < column.size()) cell(csv, printed(column[n]));
    csv.endRow();
  }
  return csv.str();
}

std::string export_path(const std::string& folder, const std::string& beam_name) {
  // The first blank and the first '#' are changed: "Beam 12 MeV #3" goes on to plain_file_name as
  // "Beam_12 MeV 3".
  std::string name = beam_name;
  if (const std::size_t blank = name.find(' '); blank != std::string::npos) name[blank] = '_';
  if (const std::size_t hash = name.find('#'); hash != std::string::npos) name.erase(hash, 1);
  return folder + "/" + device::plain_file_name(name) + ".csv";
}

bool write_export(const std::string& folder, const GQLDataSet& beam, const ResultDetailed& samples,
                  const std::string& description, StringIO& export_button) {
  // The file is named after the beam, so a beam without a name cannot be exported.
  if (beam.beam_name.isEmpty()) {
    LOG("Invalid dataset.");
    return false;
  }
  const std::optional<std::string> text = export_text(beam, samples, description);
  // Nothing has been created on disk yet when the text is refused.
  if (!text) return false;
  // This path is the one shown in the log and on the button; the bytes go to the host path
  // resolved from it below.
  const std::string path = export_path(folder, beam.beam_name.value.get());
  filesystem::create_dir(device::path(folder));
  // A link in the folder that leads out of it is refused like the path.
  const std::string host = device::confined(path, folder);
  if (host.empty()) return false;
  if (!filesystem::write_file_atomic(host, *text)) {
    LOG("Error: the export of '", beam.beam_name.value.get(), "' could not be written to ", path);
    return false;
  }
  // Only a written file is offered for download.
  export_button.value.set(path);
  return true;
}

}  // namespace beam_run_csv
