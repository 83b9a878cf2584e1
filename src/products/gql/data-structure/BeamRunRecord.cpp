/*
 * Reads one line of a beam run file, already split into cells, into a BeamRunRecord. The cells are
 * cleaned first; a sample line then appends a row of numbers, and any other line is looked up by
 * its header in microList, whose position selects the field, mostly through tables of member
 * pointers. The record gathers a file over many calls, so it must be cleared before another file
 * is read into it.
 */
#include "products/gql/data-structure/BeamRunRecord.h"

#include <charconv>
#include <cctype>
#include <iterator>
#include <optional>

#include "products/gql/data-structure/MicroComponent.h"
#include "std/x2x.h"

namespace {

// microList's entries by position, as the parser dispatches on them.
constexpr std::size_t kFirstNumber = 5;
constexpr std::size_t kDetectorName = 24;
constexpr std::size_t kFilter = 27;
constexpr std::size_t kTheoreticalSigma = 28;
constexpr std::size_t kNumberOfSamples = 29;
constexpr std::size_t kCalibrationValues = 30;
constexpr std::size_t kSumValues = 31;

std::string BeamRunRecord::*const kTexts[] = {&BeamRunRecord::type, &BeamRunRecord::date_acquired,
                                              &BeamRunRecord::user_description, &BeamRunRecord::name,
                                              &BeamRunRecord::result};

// Indexed by entry - kFirstNumber: entry 8 gives element 3, calculated_mean_energy.
double BeamRunRecord::*const kNumbers[] = {
    &BeamRunRecord::nominal_energy,
    &BeamRunRecord::integration_time,
    &BeamRunRecord::conversions_per_sample,
    &BeamRunRecord::calculated_mean_energy,
    &BeamRunRecord::calculated_energy_spread,
    &BeamRunRecord::d80,
    &BeamRunRecord::peak_percentage,
    &BeamRunRecord::amplitude,
    &BeamRunRecord::centroid,
    &BeamRunRecord::sigma,
    &BeamRunRecord::expected_energy,
    &BeamRunRecord::expected_spread,
    &BeamRunRecord::expected_d80,
    &BeamRunRecord::expected_peak_percentage,
    &BeamRunRecord::user_tolerances_energy,
    &BeamRunRecord::user_tolerances_spread,
    &BeamRunRecord::user_tolerances_d80,
    &BeamRunRecord::user_tolerances_peak_percentage,
    &BeamRunRecord::total_charge,
};

std::string BeamRunRecord::*const kDetectorTexts[] = {&BeamRunRecord::detector_name, &BeamRunRecord::calibration_serial,
                                                      &BeamRunRecord::detector_variant_type, &BeamRunRecord::filter};

// The tables must fill their ranges without a gap: 5 texts, then 5 + 19 = 24, then 24 + 4 = 28.
// This checks their lengths but not their order, which has to be kept in step with microList by
// hand.
static_assert(std::size(kTexts) == kFirstNumber && kFirstNumber + std::size(kNumbers) == kDetectorName &&
              kDetectorName + std::size(kDetectorTexts) == kFilter + 1);

double number_of(StringView text) {
  double value = 0.0;
  x2x::from_string(text, value);
  return value;
}

// Fills the array from the cells starting at `first`; false when too few.
bool read_channels(const std::vector<StringView>& cells, std::size_t first,
                   std::array<double, BeamRunRecord::kChannels>& out) {
  // Tested before anything is written, so a short line leaves the array untouched; surplus cells
  // are ignored.
  if (cells.size() < first + BeamRunRecord::kChannels) return false;
  for (std::size_t i = 0; i < BeamRunRecord::kChannels; ++i) out[i] = number_of(cells[first + i]);
  return true;
}

// The quotes of a quoted cell off, then empty and one-blank cells dropped.
std::vector<StringView> value_cells(const std::vector<StringView>& cells) {
  std::vector<StringView> out;
  out.reserve(cells.size());
  for (StringView cell : cells) {
    // A lone quote character is left as it is, since it cannot both open and close the cell. A
    // pair with nothing between becomes empty and is dropped below.
    if (cell.size() > 1 && cell.front() == '"' && cell.back() == '"') cell = cell.substr(1, cell.size() - 2);
    // Dropping a cell moves the later ones forward, so the positions used by the parser count the
    // cells that remain.
    if (cell.empty() || cell == " ") continue;
    out.push_back(cell);
  }
  return out;
}

// The digits of a "Sample <n>" cell: "Sample", one or more blanks, one or
// more digits and nothing else. Read in one pass: the cell's length is the
// uploader's choice.
std::optional<StringView> sample_number(StringView cell) {
  const StringView kWord("Sample", 6);
  // The length test also guarantees that the cell has a character after the word for the blank
  // test to read.
  if (cell.size() <= kWord.size() || cell.substr(0, kWord.size()) != kWord) return std::nullopt;
  std::size_t at = kWord.size();
  // isspace is undefined for negative values, which a plain char outside ASCII can have.
  const auto blank = [&](std::size_t i) { return std::isspace(static_cast<unsigned char>(cell[i])) != 0; };
  const auto digit = [&](std::size_t i) { return cell[i] >= '0' && cell[i] <= '9'; };
  if (!blank(at)) return std::nullopt;
  while (at < cell.size() && blank(at)) ++at;
  const std::size_t first = at;
  while (at < cell.size() && digit(at)) ++at;
  // "Sample 12" gives "12"; "Sample " has no digit and "Sample 12a" has something after them, so
  // both fail.
  if (at == first || at != cell.size()) return std::nullopt;
  return cell.substr(first);
}

}  // namespace

// Assigning a fresh record resets the fields without listing them, so a field added later is
// covered too.
void BeamRunRecord::clear() { *this = BeamRunRecord(); }

// Returns false for a blank line, an unknown header, too few cells or an oversized sample number;
// the record is then unchanged.
bool parseBeamRunLine(BeamRunRecord& record, const std::vector<StringView>& cells) {
  const std::vector<StringView> line = value_cells(cells);
  if (line.empty()) return false;
  const std::string first(line[0].data(), line[0].size());

  if (const std::optional<StringView> digits = sample_number(line[0])) {
    std::int32_t n = 0;
    const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), n);
    // A number beyond the 32-bit range is no sample of any file.
    if (error != std::errc() || end != digits->data() + digits->size()) return false;
    if (n >= BeamRunRecord::kFirstSample && n <= BeamRunRecord::kLastSample) {
      std::vector<double> row;
      row.reserve(line.size() - 1);
      for (std::size_t i = 1; i < line.size(); ++i) row.push_back(number_of(line[i]));
      // Rows are kept in the order of the lines. The number n serves the range check and is not
      // stored, so a repeated number adds another row.
      record.samples.push_back(std::move(row));
      return true;
    }
  }

  std::size_t entry = 0;
  while (entry < microList.size() && microList[entry].header != first) ++entry;
  if (entry == microList.size()) return false;

  if (entry == kCalibrationValues) return read_channels(line, 1, record.calibration_values);
  // The cell after the header is the "SUM" label of the sum row.
  if (entry == kSumValues) return read_channels(line, 2, record.sum_values);
  // An empty value was dropped by value_cells, so such a line has one cell left and its field
  // keeps what it held.
  if (line.size() < 2) return false;
  const StringView value = line[1];
  // Each test relies on the ones before it for its lower bound: entry 26 passes the first two and
  // takes element 2 of kDetectorTexts, the variant type.
  if (entry < kFirstNumber) {
    record.*kTexts[entry] = std::string(value.data(), value.size());
  } else if (entry < kDetectorName) {
    record.*kNumbers[entry - kFirstNumber] = number_of(value);
  } else if (entry <= kFilter) {
    x2x::unescape(value, record.*kDetectorTexts[entry - kDetectorName]);
  } else if (entry == kTheoreticalSigma) {
    record.theoretical_sigma = number_of(value);
  } else if (entry == kNumberOfSamples) {
    x2x::from_string(value, record.number_of_samples);
  }
  return true;
}
