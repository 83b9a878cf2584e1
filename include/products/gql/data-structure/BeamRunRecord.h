#pragma once
// The content of one beam-run CSV file (the header texts are microList's),
// and the parser that reads the file into it one line at a time.
//
// A line is a header cell followed by its values, or a "Sample <n>" cell
// followed by the sample's time and its channel values. Header lines may
// come in any order; a later line of a header overwrites an earlier one.
//
// The parser keeps no state: the record belongs to its caller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "std/StringView.h"

struct BeamRunRecord {
  static constexpr std::size_t kChannels = 128;
  // The sample numbers a file may carry.
  static constexpr std::int32_t kFirstSample = 1;
  static constexpr std::int32_t kLastSample = 129;

  std::string type;
  std::string date_acquired;
  std::string user_description;
  std::string name;
  std::string result;
  // The 19 numbers of microList's entries 5 to 23, in their order.
  double nominal_energy = 0;
  double integration_time = 0;
  double conversions_per_sample = 0;
  double calculated_mean_energy = 0;
  double calculated_energy_spread = 0;
  double d80 = 0;
  double peak_percentage = 0;
  double amplitude = 0;
  double centroid = 0;
  double sigma = 0;
  double expected_energy = 0;
  double expected_spread = 0;
  double expected_d80 = 0;
  double expected_peak_percentage = 0;
  double user_tolerances_energy = 0;
  double user_tolerances_spread = 0;
  double user_tolerances_d80 = 0;
  double user_tolerances_peak_percentage = 0;
  double total_charge = 0;
  std::string detector_name;
  std::string calibration_serial;
  std::string detector_variant_type;
  std::string filter;
  double theoretical_sigma = 0;
  std::int32_t number_of_samples = 0;
  // MeV per channel.
  std::array<double, kChannels> calibration_values{};
  // pC per channel.
  std::array<double, kChannels> sum_values{};
  // Each the numbers after a "Sample <n>" cell: its time, then the channels.
  std::vector<std::vector<double>> samples;

  // Every field empty or 0 again, the sample count included: a file without
  // that line must not keep the previous file's count.
  void clear();
};

// Stores one line's cells (as the caller split them at ",") into the record.
// A cell wrapped in double quotes loses them and keeps its inner text as
// written; empty cells and cells of one blank are then dropped. True when
// the line was recognised and stored whole; false, with the record
// unchanged, for a line of no known header, a sample number outside 1 ..
// 129 (or beyond the 32-bit range), or a header line with fewer values than
// its field needs.
bool parseBeamRunLine(BeamRunRecord& record, const std::vector<StringView>& cells);
