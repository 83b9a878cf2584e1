/*
 * Turns an exported beam-run CSV into one stored beam. The reader feeds its lines into the shared
 * `record`, which is then checked for a name, an acquisition date and full sample rows. Three
 * builders turn the record into inserts for the beam, its detector snapshot and its samples, and
 * these run as a single transaction. The acquisition date goes into the rows of all three tables
 * as the collect time that ties them together.
 */
#include <cmath>

#include "formats/csv.h"
#include "products/gql/DatabaseOverview.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "std/device.h"
#include "std/logging.h"

namespace {

constexpr std::size_t kImportChannels = BeamRunRecord::kChannels;

// A number as the "%f" text keeps it, as every beam is stored; NULL when it
// is not finite.
SqliteWrapper::Value imported_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  // "%f" prints six decimals already, so the cut at six drops nothing more: 12.5 becomes
  // "12.500000".
  return GQL::formatFixed(value, 6);
}

// Binds 25 values by position, so a column added or moved in the text needs the same change in the
// list. date_acquired is bound twice, as collect_time and as update_time.
SqliteWrapper::Statement main_row(const BeamRunRecord& r) {
  // The update time is the collect time: the beam is as it was exported.
  return SqliteWrapper::statement(
      "INSERT INTO gql_main (collect_time, nominal_energy, mean_energy, energy_spread, d80, result, total_charge, "
      "name, update_time, centroid, sigma, amplitude, beam_type, detector, sample_count, theoretical_sigma, "
      "peak_percentage, expected_energy, expected_spread, expected_d80, expected_peak_percentage, "
      "user_tolerances_energy, user_tolerances_spread, user_tolerances_d80, user_tolerances_peak_percentage) VALUES "
      "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
      {r.date_acquired,
       imported_number(r.nominal_energy),
       imported_number(r.calculated_mean_energy),
       imported_number(r.calculated_energy_spread),
       imported_number(r.d80),
       r.result,
       imported_number(r.total_charge),
       r.name,
       r.date_acquired,
       imported_number(r.centroid),
       imported_number(r.sigma),
       imported_number(r.amplitude),
       r.type,
       r.detector_name,
       r.number_of_samples,
       imported_number(r.theoretical_sigma),
       imported_number(r.peak_percentage),
       imported_number(r.expected_energy),
       imported_number(r.expected_spread),
       imported_number(r.expected_d80),
       imported_number(r.expected_peak_percentage),
       imported_number(r.user_tolerances_energy),
       imported_number(r.user_tolerances_spread),
       imported_number(r.user_tolerances_d80),
       imported_number(r.user_tolerances_peak_percentage)});
}

// The file names no detector record, only its calibration: the snapshot
// takes the fixed nickname and no filter.
SqliteWrapper::Statement detector_row(const BeamRunRecord& r) {
  std::string sql =
      "INSERT INTO gql_beam_detector (nickname, serial_number, variant, filter_thickness, "
      "filter_sigma, accessories, collected_time";
  // The nickname is a literal inside the marks, so the six question marks match the six values
  // below, not the seven columns above.
  std::string marks = "'KTSW', ?, ?, ?, ?, ?, ?";
  SqliteWrapper::Values values{
      r.calibration_serial, r.detector_variant_type, imported_number(0.0), imported_number(0.0), r.filter,
      r.date_acquired};
  // Column, mark and value grow in the same pass, which keeps the three lists aligned.
  for (unsigned i = 0; i < kImportChannels; ++i) {
    sql += ", " + gql_schema::calibration_column(i);
    marks += ", ?";
    values.push_back(imported_number(r.calibration_values[i]));
  }
  return SqliteWrapper::statement(sql + ") VALUES (" + marks + ");", std::move(values));
}

// One row per sample (its time as the "%f" text of the number read), then
// the sum row.
SqliteWrapper::Statement data_rows(const BeamRunRecord& r) {
  std::string sql = "INSERT INTO gql_main_data (name, collect_time, timestamp";
  std::string marks = "?, ?, ?";
  for (unsigned i = 0; i < kImportChannels; ++i) {
    sql += ", " + gql_schema::data_column(i);
    marks += ", ?";
  }
  std::vector<SqliteWrapper::Values> rows;
  rows.reserve(r.samples.size() + 1);
  for (const std::vector<double>& sample : r.samples) {
    SqliteWrapper::Values values{r.name, r.date_acquired, GQL::formatFixed(sample[0], 6)};
    for (std::size_t i = 1; i < sample.size(); ++i) values.push_back(imported_number(sample[i]));
    rows.push_back(std::move(values));
  }
  // The text "SUM" in the timestamp column is what GQL::loadReferenceBeam relies on to find this
  // row by sorting.
  SqliteWrapper::Values sum{r.name, r.date_acquired, "SUM"};
  for (double value : r.sum_values) sum.push_back(imported_number(value));
  rows.push_back(std::move(sum));
  return SqliteWrapper::bulk(sql + ") VALUES (" + marks + ");", std::move(rows));
}

}  // namespace

bool DatabaseOverview::uploadBeamRunCSV() {
  record.clear();
  const std::string file = upload_data_csv.targetFile();
  const std::string shown = upload_data_csv.target.value.get();
  const auto parse = [this](std::int32_t, std::vector<std::string>& fields) {
    parseBeamRunLine(record, std::vector<StringView>(fields.begin(), fields.end()));
    return true;
  };
  // This text stands when the target file is empty, because the && below then skips the read that
  // could replace it.
  std::string error = "has no name";
  const bool read = !file.empty() && csv::read_file(file, parse, error);
  if (!read) {
    LOG("Error: the beam-run file ", shown, " could not be read (", error, "); nothing imported");
    // A read that fails midway may already have parsed some lines into the record; they are
    // dropped here.
    record.clear();
    return false;
  }
  if (record.name.empty() || record.date_acquired.empty()) {
    LOG("Error: the beam-run file ", shown, " names no beam (no Name or no Date Acquired); nothing imported");
    return false;
  }
  // data_rows reads sample[0] and binds one value per column, so each row must hold the time plus
  // exactly kImportChannels values before the statements are built.
  for (std::size_t k = 0; k < record.samples.size(); ++k) {
    if (record.samples[k].size() == kImportChannels + 1) continue;
    LOG("Error: the beam-run file ", shown, " has a sample row of ", record.samples[k].size(), " values (a time and ",
        kImportChannels, " channels expected); nothing imported");
    return false;
  }
  // A beam stored already fails on its key and takes its detector row back
  // with it.
  return database.transaction({main_row(record), detector_row(record), data_rows(record)});
}
