// Beam-run CSV files of the beam-range product: the line parser and its
// header list, the exports of the results and database workspaces, and the
// import through the database overview's upload.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "GqlBoard.h"
#include "products/gql/GQL.h"
#include "products/gql/data-structure/BeamRunRecord.h"
#include "products/gql/data-structure/MicroComponent.h"
#include "products/gql/gql_schema.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"

namespace beam_run_csv_test {

// ------------------------------------------------------------------ helpers

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// The file's lines (without the empty piece after the last line feed).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines = split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string f(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// Parses one line given as its cells.
bool parse(BeamRunRecord& record, const std::vector<std::string>& cells) {
  return parseBeamRunLine(record, std::vector<StringView>(cells.begin(), cells.end()));
}

std::vector<std::string> numbered(const std::string& head, std::size_t count, double first) {
  std::vector<std::string> cells{head};
  for (std::size_t i = 0; i < count; ++i) cells.push_back(f(first + static_cast<double>(i)));
  return cells;
}

// ------------------------------------------------------------------ parser

TEST(BeamRunRecordTest, TheHeaderListHoldsTheFileColumnsInOrder) {
  ASSERT_EQ(microList.size(), 32u);
  EXPECT_EQ(microList[0].header, "Type");
  EXPECT_EQ(microList[6].header, "Integration Time (us)");
  EXPECT_EQ(microList[29].header, "Number of Samples");
  EXPECT_EQ(microList[29].type, "int");
  EXPECT_EQ(microList[31].header, "SUM Values (pC)");
  for (const MicroComponent& component : microList) EXPECT_EQ(component.index, 0) << component.header;

  setMicroComponentIndex("Filter", 7);
  EXPECT_EQ(microList[27].index, 7);
  setMicroComponentIndex("Filter", 0);
  try {
    setMicroComponentIndex("filter", 1);
    FAIL() << "an unknown header was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Micro component not found in microList.");
  }
}

TEST(BeamRunRecordTest, EachLineIsRecognisedOrRefusedWhole) {
  struct Case {
    const char* what;
    std::vector<std::string> cells;
    bool recognised;
    std::size_t samples;  // sample rows afterwards
  };
  const std::vector<std::string> values{"0.5", "1.0", "2.0"};
  auto sample = [&values](const std::string& first) {
    std::vector<std::string> cells{first};
    cells.insert(cells.end(), values.begin(), values.end());
    return cells;
  };
  const Case cases[] = {
      {"Sample 1", sample("Sample 1"), true, 1},
      {"quoted Sample 129", sample("\"Sample 129\""), true, 1},
      {"tab between word and number", sample("Sample\t7"), true, 1},
      {"Sample 130", sample("Sample 130"), false, 0},
      {"Sample 0", sample("Sample 0"), false, 0},
      {"beyond 32 bits", sample("Sample 99999999999"), false, 0},
      {"Samples", sample("Samples 3"), false, 0},
      {"blank before the word", sample(" Sample 3"), false, 0},
      {"lower case", sample("sample 3"), false, 0},
      {"no number", sample("Sample"), false, 0},
      {"blanks after the number", sample("Sample 3 "), false, 0},
      // The cell's length is the uploader's: a million blanks are read once.
      {"a million blanks and no number", sample("Sample" + std::string(1000000, ' ')), false, 0},
      {"a million blanks before the number", sample("Sample" + std::string(1000000, ' ') + "4"), true, 1},
      {"unknown header", {"Operator", "x"}, false, 0},
      {"header of other case", {"name", "x"}, false, 0},
      {"empty line", {""}, false, 0},
      {"only dropped cells", {"", " ", "\"\""}, false, 0},
      {"header without value", {"Name"}, false, 0},
      {"header with only empty values", {"\"Result\"", "\"\"", " "}, false, 0},
      {"calibration one value short", numbered("Calibration Values (MeV)", 127, 1), false, 0},
      {"sum one value short",
       [] {
         std::vector<std::string> cells = numbered("SUM Values (pC)", 127, 1);
         cells.insert(cells.begin() + 1, "SUM");
         return cells;
       }(),
       false, 0},
  };
  for (const Case& c : cases) {
    BeamRunRecord record;
    record.name = "kept";
    record.calibration_values[0] = 9;
    record.sum_values[127] = 9;
    EXPECT_EQ(parse(record, c.cells), c.recognised) << c.what;
    ASSERT_EQ(record.samples.size(), c.samples) << c.what;
    if (c.samples) EXPECT_EQ(record.samples[0], (std::vector<double>{0.5, 1.0, 2.0})) << c.what;
    EXPECT_EQ(record.name, "kept") << c.what;
    EXPECT_EQ(record.calibration_values[0], 9) << c.what;
    EXPECT_EQ(record.sum_values[127], 9) << c.what;
  }
}

TEST(BeamRunRecordTest, EveryHeaderFillsItsField) {
  BeamRunRecord r;
  // The 19 numbers, in the list's order, get 1, 2, ... 19.
  for (std::size_t k = 0; k < 19; ++k)
    ASSERT_TRUE(parse(r, {in_quotes(microList[5 + k].header), in_quotes(f(k + 1.0))})) << microList[5 + k].header;
  const double numbers[] = {r.nominal_energy,
                            r.integration_time,
                            r.conversions_per_sample,
                            r.calculated_mean_energy,
                            r.calculated_energy_spread,
                            r.d80,
                            r.peak_percentage,
                            r.amplitude,
                            r.centroid,
                            r.sigma,
                            r.expected_energy,
                            r.expected_spread,
                            r.expected_d80,
                            r.expected_peak_percentage,
                            r.user_tolerances_energy,
                            r.user_tolerances_spread,
                            r.user_tolerances_d80,
                            r.user_tolerances_peak_percentage,
                            r.total_charge};
  for (std::size_t k = 0; k < 19; ++k) EXPECT_EQ(numbers[k], k + 1.0) << microList[5 + k].header;

  // Empty cells and cells of one blank are dropped before the value is taken.
  EXPECT_TRUE(parse(r, {"\"Type\"", "", " ", "\"Master\""}));
  EXPECT_TRUE(parse(r, {"Date Acquired", "2031-05-06 07:08:09.000010"}));
  EXPECT_TRUE(parse(r, {"User Description", "Result Export"}));
  EXPECT_TRUE(parse(r, {"Name", "Beam 1"}));
  EXPECT_TRUE(parse(r, {"Result", "Pass"}));
  EXPECT_TRUE(parse(r, {"Detector Name", "Alpha#A1"}));
  EXPECT_TRUE(parse(r, {"Calibration Serial", "A1"}));
  EXPECT_TRUE(parse(r, {"Detector Variant Type", "High"}));
  EXPECT_TRUE(parse(r, {"Filter", "1"}));
  EXPECT_TRUE(parse(r, {"Theoretical Sigma", "1.25"}));
  EXPECT_TRUE(parse(r, {"Number of Samples", "10"}));
  EXPECT_TRUE(parse(r, numbered("Calibration Values (MeV)", 128, 60)));
  std::vector<std::string> sum = numbered("SUM Values (pC)", 128, 1000);
  sum.insert(sum.begin() + 1, "SUM");
  EXPECT_TRUE(parse(r, sum));
  EXPECT_EQ(r.type, "Master");
  EXPECT_EQ(r.date_acquired, "2031-05-06 07:08:09.000010");
  EXPECT_EQ(r.user_description, "Result Export");
  EXPECT_EQ(r.name, "Beam 1");
  EXPECT_EQ(r.result, "Pass");
  EXPECT_EQ(r.detector_name, "Alpha#A1");
  EXPECT_EQ(r.calibration_serial, "A1");
  EXPECT_EQ(r.detector_variant_type, "High");
  EXPECT_EQ(r.filter, "1");
  EXPECT_EQ(r.theoretical_sigma, 1.25);
  EXPECT_EQ(r.number_of_samples, 10);
  EXPECT_EQ(r.calibration_values[0], 60.0);
  EXPECT_EQ(r.calibration_values[127], 187.0);
  EXPECT_EQ(r.sum_values[0], 1000.0);
  EXPECT_EQ(r.sum_values[127], 1127.0);

  // A header may come anywhere, a later line of it wins.
  EXPECT_TRUE(parse(r, {"Sample 1", "0.1", "2"}));
  EXPECT_TRUE(parse(r, {"Name", "Beam 2"}));
  EXPECT_EQ(r.name, "Beam 2");
  EXPECT_EQ(r.samples.size(), 1u);

  r.clear();
  EXPECT_TRUE(r.name.empty());
  EXPECT_TRUE(r.filter.empty());
  EXPECT_EQ(r.total_charge, 0.0);
  EXPECT_EQ(r.theoretical_sigma, 0.0);
  EXPECT_EQ(r.number_of_samples, 0);
  EXPECT_EQ(r.sum_values[127], 0.0);
  EXPECT_TRUE(r.samples.empty());
}

// ------------------------------------------------------------------ exports and import

constexpr const char* kResultFolder = "/root/reports/result_collected_data";
constexpr const char* kDatabaseFolder = "/root/reports/database_collected_data";
constexpr const char* kUploadFile = "/root/reports/collected_data/beam_run_data.csv";
constexpr const char* kCollect = "2031-05-06 07:08:09.000010";

struct Beam {
  std::string name = "Beam #1 test";
  std::string time = kCollect;
  std::string type = "Normal";
  std::string serial = "A1";
  std::string accessories = "1";
  int sample_count = 10;
};

// The channel value of sample k (1-based; the sum row is k = 0).
double value(unsigned k, unsigned channel) { return (k == 0 ? 50000.0 : 1000.0 * k) + channel + 0.25; }

// The time text of sample k as the analysis stores it.
std::string sample_time(unsigned k) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%03u", k / 10, (k % 10) * 100);
  return text;
}

struct GqlBeamRunCsv : test::GqlBoard {
  void SetUp() override {
    test::GqlBoard::SetUp();
    SqliteWrapper db(GQL::kDatabasePath);
    ASSERT_TRUE(gql_schema::create_beam_tables(db));
  }

  static SqliteWrapper::Rows query(const std::string& sql, const SqliteWrapper::Values& values = {}) {
    SqliteWrapper db(GQL::kDatabasePath);
    return db.query(sql, values);
  }
  static void empty(const char* table) {
    SqliteWrapper db(GQL::kDatabasePath);
    ASSERT_TRUE(db.exec(std::string("DELETE FROM ") + table + ";"));
  }

  // The beam with sample_count - 1 samples and its sum row, and its
  // detector snapshot, through the bound forms of the store.
  static void store(const Beam& b) {
    SqliteWrapper db(GQL::kDatabasePath);
    ASSERT_TRUE(db.exec(
        "INSERT INTO gql_main (collect_time, update_time, name, beam_type, result, detector, sample_count, "
        "nominal_energy, mean_energy, energy_spread, d80, peak_percentage, total_charge, centroid, sigma, amplitude, "
        "theoretical_sigma, expected_energy, expected_spread, expected_d80, expected_peak_percentage, "
        "user_tolerances_energy, user_tolerances_spread, user_tolerances_d80, user_tolerances_peak_percentage) "
        "VALUES (?, '2031-05-07 00:00:00.000000', ?, ?, 'Pass', 'Alpha#A1', ?, 150.0, 150.5, 1.5, 7.0, 40.0, 3.5, "
        "61.0, 5.0, 2.0, 1.125, 150.25, 1.25, 7.25, 41.0, 0.5, 0.75, 0.25, 2.0);",
        {b.time, b.name, b.type, b.sample_count}));
    std::string sql = "INSERT INTO gql_main_data (name, collect_time, timestamp";
    std::string marks = "?, ?, ?";
    for (unsigned i = 0; i < 128; ++i) {
      sql += ", " + gql_schema::data_column(i);
      marks += ", ?";
    }
    std::vector<SqliteWrapper::Values> rows;
    for (unsigned k = 0; k < static_cast<unsigned>(b.sample_count); ++k) {
      SqliteWrapper::Values row{b.name, b.time, k == 0 ? std::string("SUM") : sample_time(k)};
      for (unsigned i = 0; i < 128; ++i) row.emplace_back(value(k, i));
      rows.push_back(std::move(row));
    }
    ASSERT_TRUE(db.transaction({SqliteWrapper::bulk(sql + ") VALUES (" + marks + ");", rows)}));
    sql =
        "INSERT INTO gql_beam_detector (collected_time, nickname, serial_number, variant, filter_thickness, "
        "filter_sigma, accessories, suppressed_channels";
    marks = "?, 'Alpha', ?, 'High', 0.5, 0.25, ?, ''";
    SqliteWrapper::Values row{b.time, b.serial, b.accessories};
    for (unsigned i = 0; i < 128; ++i) {
      sql += ", " + gql_schema::calibration_column(i);
      marks += ", ?";
      row.emplace_back(60.0 + i);
    }
    ASSERT_TRUE(db.exec(sql + ") VALUES (" + marks + ");", row));
  }

  // Loads the beam into the results workspace, whose load ends with its
  // export; the path the export button then names.
  std::string loadAndExport(const Beam& b) {
    product->results.handleDataClick(b.time);
    return product->results.export_button.value.get();
  }

  // Shows the beam of the results workspace in the database workspace's
  // detail table, as choosing its row does.
  void showInDatabase() {
    const GQLDataSet& from = product->results.selected_dataset;
    GQLDataSet& to = product->database_workspace.database_detailed.detailed_data;
    for (std::size_t i = 0; i < 128; ++i) to.channels[i].value.set(from.channels[i].value.get());
    for (StringIO GQLDataSet::*text : {&GQLDataSet::beam_name, &GQLDataSet::collect_time, &GQLDataSet::detector})
      (to.*text).value.set((from.*text).value.get());
    to.result_state.value.set(from.result_state.value.get());
    to.sample_count.value.set(from.sample_count.value.get());
    to.nominal_energy.value.set(from.nominal_energy.value.get());
    to.setBeamType(GQLDataSet::kBeamTypeMaster);
    to.collected_detector.serial_number.value.set("A1");
    to.collected_detector.accessory.value.set("1");
  }

  static std::vector<std::string> first_cells(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) out.push_back(line.substr(0, line.find(',')));
    return out;
  }

  DatabaseOverview& overview() { return product->database_workspace.database_overview; }
};

const std::vector<std::string> kRows = {"Type",
                                        "Date Acquired",
                                        "User Description",
                                        "Name",
                                        "Result",
                                        "Nominal Energy (MeV)",
                                        "Calculated Mean Energy (MeV)",
                                        "Calculated Energy Spread (MeV)",
                                        "D80 (cm)",
                                        "Peak Percentage (%)",
                                        "Amplitude (pC)",
                                        "Centroid",
                                        "Sigma",
                                        "Expected Energy (MeV)",
                                        "Expected Spread (MeV)",
                                        "Expected D80 (cm)",
                                        "Expected Peak Percentage (%)",
                                        "User Tolerances Energy (MeV)",
                                        "User Tolerances Spread (MeV)",
                                        "User Tolerances D80 (cm)",
                                        "User Tolerances Peak Percentage (%)",
                                        "Total Charge (nC)",
                                        "Detector Name",
                                        "Calibration Serial",
                                        "Detector Variant Type",
                                        "Filter",
                                        "Theoretical Sigma",
                                        "Number of Samples",
                                        "Calibration Values (MeV)",
                                        "SUM Values (pC)"};

TEST_F(GqlBeamRunCsv, TheExportsAreNamedAfterTheBeamInTheirFolders) {
  struct Case {
    bool database;
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {false, "Beam #1 test", std::string(kResultFolder) + "/Beam_1 test.csv"},
      {true, "Beam #3 test", std::string(kDatabaseFolder) + "/Beam_3 test.csv"},
      {false, "a b c ##", std::string(kResultFolder) + "/a_b c #.csv"},
      // A name cannot lead the file out of its folder.
      {false, "../../config/x", std::string(kResultFolder) + "/_._.._config_x.csv"},
      {true, "/root/config/gql_database.db", std::string(kDatabaseFolder) + "/_root_config_gql_database.db.csv"},
  };
  make();
  const std::string outside = device.listOutside();
  for (const Case& c : cases) {
    Beam b;
    b.name = c.name;
    b.sample_count = 2;
    ASSERT_NO_FATAL_FAILURE(store(b));
    const std::string result_path = loadAndExport(b);
    std::string path = result_path;
    if (c.database) {
      showInDatabase();
      product->database_workspace.exportSelected();
      path = product->database_workspace.export_button.value.get();
    }
    EXPECT_EQ(path, c.path) << c.name;
    const std::vector<std::string> lines = lines_of(device.read(c.path));
    ASSERT_EQ(lines.size(), 31u) << c.name;
    EXPECT_EQ(lines[3], "\"Name\"," + in_quotes(c.name)) << c.name;
    empty("gql_main");
    empty("gql_main_data");
  }
  EXPECT_EQ(device.listOutside(), outside);
  EXPECT_EQ(device.read("/root/config/x"), "");
}

TEST_F(GqlBeamRunCsv, TheResultExportWritesTheBeamRowsAndItsSamples) {
  make();
  ASSERT_NO_FATAL_FAILURE(store({}));
  const std::string path = loadAndExport({});
  ASSERT_EQ(path, std::string(kResultFolder) + "/Beam_1 test.csv");
  const std::vector<std::string> lines = lines_of(device.read(path));
  ASSERT_EQ(lines.size(), 30u + 9u);
  std::vector<std::string> firsts = first_cells(lines);
  for (std::size_t k = 0; k < kRows.size(); ++k) EXPECT_EQ(firsts[k], in_quotes(kRows[k])) << k;

  const std::vector<std::string> expected_rows = {
      "\"Type\",\"Normal\"",
      "\"Date Acquired\",\"2031-05-06 07:08:09.000010\"",
      "\"User Description\",\"Result Export\"",
      "\"Name\",\"Beam #1 test\"",
      "\"Result\",\"Pass\"",
      "\"Nominal Energy (MeV)\",\"150.000000\"",
      "\"Calculated Mean Energy (MeV)\",\"150.500000\"",
      "\"Calculated Energy Spread (MeV)\",\"1.500000\"",
      "\"D80 (cm)\",\"7.000000\"",
      "\"Peak Percentage (%)\",\"40.000000\"",
      "\"Amplitude (pC)\",\"2.000000\"",
      "\"Centroid\",\"61.000000\"",
      "\"Sigma\",\"5.000000\"",
      "\"Expected Energy (MeV)\",\"150.250000\"",
      "\"Expected Spread (MeV)\",\"1.250000\"",
      "\"Expected D80 (cm)\",\"7.250000\"",
      "\"Expected Peak Percentage (%)\",\"41.000000\"",
      "\"User Tolerances Energy (MeV)\",\"0.500000\"",
      "\"User Tolerances Spread (MeV)\",\"0.750000\"",
      "\"User Tolerances D80 (cm)\",\"0.250000\"",
      "\"User Tolerances Peak Percentage (%)\",\"2.000000\"",
      "\"Total Charge (nC)\",\"3.500000\"",
      "\"Detector Name\",\"Alpha#A1\"",
      "\"Calibration Serial\",\"A1\"",
      "\"Detector Variant Type\",\"High\"",
      "\"Filter\",\"1\"",
      "\"Theoretical Sigma\",\"1.125000\"",
      "\"Number of Samples\",\"10\"",
  };
  for (std::size_t k = 0; k < expected_rows.size(); ++k) EXPECT_EQ(lines[k], expected_rows[k]) << k;

  std::string calibration = "\"Calibration Values (MeV)\"";
  std::string sum = "\"SUM Values (pC)\",\"SUM\"";
  for (unsigned i = 0; i < 128; ++i) {
    calibration += "," + in_quotes(f(60.0 + i));
    sum += "," + in_quotes(f(value(0, i)));
  }
  EXPECT_EQ(lines[28], calibration);
  EXPECT_EQ(lines[29], sum);
  // Sample n holds table row n - 1: the samples in time order.
  for (unsigned n = 1; n <= 9; ++n) {
    std::string expected = in_quotes("Sample " + std::to_string(n)) + "," + in_quotes(sample_time(n));
    for (unsigned i = 0; i < 128; ++i) expected += "," + in_quotes(f(value(n, i)));
    EXPECT_EQ(lines[29 + n], expected) << n;
  }
}

TEST_F(GqlBeamRunCsv, ABeamOfOnlyItsSumRowWritesNoSampleRow) {
  make();
  Beam b;
  b.sample_count = 1;
  ASSERT_NO_FATAL_FAILURE(store(b));
  const std::vector<std::string> lines = lines_of(device.read(loadAndExport(b)));
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(first_cells(lines).back(), "\"SUM Values (pC)\"");
  EXPECT_EQ(lines[27], "\"Number of Samples\",\"1\"");
}

TEST_F(GqlBeamRunCsv, TheDatabaseExportWritesTheDetailBeamWithTheResultSamples) {
  make();
  ASSERT_NO_FATAL_FAILURE(store({}));
  loadAndExport({});
  showInDatabase();
  GQLDatabase& workspace = product->database_workspace;
  EXPECT_EQ(workspace.export_button.value.get(), kDatabaseFolder);
  workspace.exportSelected();
  const std::string path = workspace.export_button.value.get();
  ASSERT_EQ(path, std::string(kDatabaseFolder) + "/Beam_1 test.csv");
  const std::vector<std::string> lines = lines_of(device.read(path));
  ASSERT_EQ(lines.size(), 39u);
  for (std::size_t k = 0; k < kRows.size(); ++k) EXPECT_EQ(first_cells(lines)[k], in_quotes(kRows[k])) << k;
  EXPECT_EQ(lines[0], "\"Type\",\"Master\"");
  EXPECT_EQ(lines[2], "\"User Description\",\"Database Export\"");
  EXPECT_EQ(lines[27], "\"Number of Samples\",\"10\"");
  EXPECT_EQ(split(lines[29], ',')[2], in_quotes(f(value(0, 0))));
  EXPECT_EQ(split(lines[38], ',')[0], "\"Sample 9\"");
}

TEST_F(GqlBeamRunCsv, AnExportThatCannotBeCompleteWritesNothing) {
  make();
  ASSERT_NO_FATAL_FAILURE(store({}));
  loadAndExport({});
  GQLResults& results = product->results;
  GQLDatabase& workspace = product->database_workspace;
  const std::string written = results.export_button.value.get();
  ASSERT_TRUE(filesystem::remove(device.path(written)));

  // More samples than the table holds times.
  results.selected_dataset.sample_count.value.set(12);
  showInDatabase();
  {
    test::CapturedOutput output;
    results.exportCSV();
    workspace.exportSelected();
    EXPECT_EQ(output.text().find("Invalid dataset."), std::string::npos);
  }
  EXPECT_EQ(results.export_button.value.get(), written);
  EXPECT_EQ(workspace.export_button.value.get(), kDatabaseFolder);
  EXPECT_TRUE(filesystem::read_dir(device.path(kResultFolder)).empty());
  EXPECT_TRUE(filesystem::read_dir(device.path(kDatabaseFolder)).empty());

  // No beam shown.
  results.selected_dataset.beam_name.value.set("");
  workspace.database_detailed.detailed_data.beam_name.value.set("");
  test::CapturedOutput output;
  results.exportCSV();
  workspace.exportSelected();
  std::size_t invalid = 0;
  for (const std::string& message : output.messages()) invalid += message == "Invalid dataset.";
  EXPECT_EQ(invalid, 2u);
  EXPECT_EQ(results.export_button.value.get(), written);
  EXPECT_EQ(workspace.export_button.value.get(), kDatabaseFolder);
  EXPECT_TRUE(filesystem::read_dir(device.path(kResultFolder)).empty());
  EXPECT_TRUE(filesystem::read_dir(device.path(kDatabaseFolder)).empty());
}

TEST_F(GqlBeamRunCsv, QuotesAreEscapedInTheFileAndDecodedOnlyForTheDetectorTexts) {
  make();
  Beam b;
  b.name = "Beam \"q\" 2";
  b.serial = "S\"1\\x";
  b.sample_count = 2;
  ASSERT_NO_FATAL_FAILURE(store(b));
  const std::vector<std::string> lines = lines_of(device.read(loadAndExport(b)));
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[3], "\"Name\",\"Beam \\\"q\\\" 2\"");
  EXPECT_EQ(lines[23], "\"Calibration Serial\",\"S\\\"1\\\\x\"");

  BeamRunRecord record;
  for (const std::string& line : lines) parse(record, split(line, ','));
  EXPECT_EQ(record.name, "Beam \\\"q\\\" 2");
  EXPECT_EQ(record.calibration_serial, "S\"1\\x");
  EXPECT_EQ(record.number_of_samples, 2);
  ASSERT_EQ(record.samples.size(), 1u);
  EXPECT_EQ(record.samples[0].size(), 129u);
}

TEST_F(GqlBeamRunCsv, AnExportedBeamImportsIntoAnEmptyDatabase) {
  make();
  Beam b;
  b.name = "O'Neil #4";
  b.sample_count = 4;
  b.accessories = "Quillet Filter";
  ASSERT_NO_FATAL_FAILURE(store(b));
  const std::string exported = device.read(loadAndExport(b));
  ASSERT_FALSE(exported.empty());
  for (const char* table : {"gql_main", "gql_main_data", "gql_beam_detector"}) empty(table);
  device.write(kUploadFile, exported);

  int imported = 0;
  overview().get(DatabaseOverview::EVENT_BEAM_IMPORTED).connect([&imported] { ++imported; });
  overview().upload_data_csv.value.set(true);
  EXPECT_EQ(imported, 1);

  const SqliteWrapper::Rows beams = query("SELECT * FROM gql_main;");
  ASSERT_EQ(beams.size(), 1u);
  const SqliteWrapper::Row& beam = beams[0];
  EXPECT_EQ(SqliteWrapper::cellText(beam, "collect_time"), kCollect);
  EXPECT_EQ(SqliteWrapper::cellText(beam, "update_time"), kCollect);
  EXPECT_EQ(SqliteWrapper::cellText(beam, "name"), "O'Neil #4");
  EXPECT_EQ(SqliteWrapper::cellText(beam, "beam_type"), "Normal");
  EXPECT_EQ(SqliteWrapper::cellText(beam, "result"), "Pass");
  EXPECT_EQ(SqliteWrapper::cellText(beam, "detector"), "Alpha#A1");
  EXPECT_EQ(SqliteWrapper::cellInt(beam, "sample_count"), 4);
  const std::pair<const char*, double> numbers[] = {
      {"nominal_energy", 150.0},
      {"mean_energy", 150.5},
      {"energy_spread", 1.5},
      {"d80", 7.0},
      {"peak_percentage", 40.0},
      {"total_charge", 3.5},
      {"centroid", 61.0},
      {"sigma", 5.0},
      {"amplitude", 2.0},
      {"theoretical_sigma", 1.125},
      {"expected_energy", 150.25},
      {"expected_spread", 1.25},
      {"expected_d80", 7.25},
      {"expected_peak_percentage", 41.0},
      {"user_tolerances_energy", 0.5},
      {"user_tolerances_spread", 0.75},
      {"user_tolerances_d80", 0.25},
      {"user_tolerances_peak_percentage", 2.0},
  };
  for (const auto& [column, expected] : numbers) EXPECT_EQ(SqliteWrapper::cellReal(beam, column), expected) << column;

  const SqliteWrapper::Rows detectors = query("SELECT * FROM gql_beam_detector;");
  ASSERT_EQ(detectors.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellText(detectors[0], "nickname"), "KTSW");
  EXPECT_EQ(SqliteWrapper::cellText(detectors[0], "serial_number"), "A1");
  EXPECT_EQ(SqliteWrapper::cellText(detectors[0], "variant"), "High");
  EXPECT_EQ(SqliteWrapper::cellText(detectors[0], "accessories"), "Quillet Filter");
  EXPECT_EQ(SqliteWrapper::cellText(detectors[0], "collected_time"), kCollect);
  EXPECT_EQ(SqliteWrapper::cellReal(detectors[0], "filter_thickness", -1), 0.0);
  EXPECT_EQ(SqliteWrapper::cellReal(detectors[0], "filter_sigma", -1), 0.0);
  EXPECT_EQ(SqliteWrapper::cellReal(detectors[0], "calibration127"), 187.0);

  // Each sample's time is the number read from its time text, printed with
  // "%f"; the sum row keeps its mark.
  const SqliteWrapper::Rows rows =
      query("SELECT * FROM gql_main_data ORDER BY timestamp = 'SUM', CAST(timestamp AS REAL);");
  ASSERT_EQ(rows.size(), 4u);
  const char* times[] = {"0.100000", "0.200000", "0.300000", "SUM"};
  const unsigned samples[] = {1, 2, 3, 0};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(SqliteWrapper::cellText(rows[k], "timestamp"), times[k]);
    EXPECT_EQ(SqliteWrapper::cellText(rows[k], "name"), "O'Neil #4");
    EXPECT_EQ(SqliteWrapper::cellText(rows[k], "collect_time"), kCollect);
    for (unsigned i : {0u, 64u, 127u})
      EXPECT_EQ(SqliteWrapper::cellReal(rows[k], gql_schema::data_column(i)), value(samples[k], i)) << k << " " << i;
  }

  // The same file again stores nothing: the beam is there already.
  test::CapturedOutput output;
  overview().upload_data_csv.value.set(true);
  std::size_t errors = 0;
  for (const std::string& message : output.messages()) errors += message.rfind("Error: ", 0) == 0;
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(imported, 1);
  EXPECT_EQ(query("SELECT * FROM gql_beam_detector;").size(), 1u);
  EXPECT_EQ(query("SELECT * FROM gql_main_data;").size(), 4u);
}

TEST_F(GqlBeamRunCsv, AFileThatHoldsNoWholeBeamIsRefused) {
  std::string sample = "\"Sample 1\",\"0.1\"";
  for (unsigned i = 0; i < 128; ++i) sample += ",\"1.0\"";
  const std::string head = "\"Date Acquired\",\"" + std::string(kCollect) + "\"\n\"Name\",\"B\"\n";
  struct Case {
    const char* what;
    bool present;
    std::string text;
  };
  const Case cases[] = {
      {"no file", false, ""},
      {"no name", true, "\"Date Acquired\",\"" + std::string(kCollect) + "\"\n" + sample + "\n"},
      {"an empty name", true, "\"Date Acquired\",\"" + std::string(kCollect) + "\"\n\"Name\",\"\"\n"},
      {"no collect time", true, "\"Name\",\"B\"\n"},
      {"a sample one value short", true, head + sample.substr(0, sample.size() - 6) + "\n"},
      {"a sample one value long", true, head + sample + ",\"1.0\"\n"},
  };
  make();
  int imported = 0;
  overview().get(DatabaseOverview::EVENT_BEAM_IMPORTED).connect([&imported] { ++imported; });
  for (const Case& c : cases) {
    filesystem::remove(device.path(kUploadFile));
    if (c.present) device.write(kUploadFile, c.text);
    test::CapturedOutput output;
    EXPECT_FALSE(overview().uploadBeamRunCSV()) << c.what;
    overview().upload_data_csv.value.set(true);
    std::size_t errors = 0;
    for (const std::string& message : output.messages()) errors += message.rfind("Error: ", 0) == 0;
    EXPECT_EQ(errors, 2u) << c.what;  // one per attempt
  }
  EXPECT_EQ(imported, 0);
  for (const char* table : {"gql_main", "gql_main_data", "gql_beam_detector"})
    EXPECT_TRUE(query(std::string("SELECT * FROM ") + table + ";").empty()) << table;

  // The same head with a whole sample row is a beam.
  device.write(kUploadFile, head + sample + "\n");
  EXPECT_TRUE(overview().uploadBeamRunCSV());
  EXPECT_EQ(query("SELECT * FROM gql_main_data;").size(), 2u);
}

TEST_F(GqlBeamRunCsv, TheFoldersAreMadeAtStart) {
  make();
  for (const char* folder : {kResultFolder, kDatabaseFolder, "/root/reports/collected_data"})
    EXPECT_TRUE(filesystem::is_directory(device.path(folder))) << folder;
  EXPECT_EQ(overview().upload_data_csv.target.value.get(), kUploadFile);
  EXPECT_EQ(overview().upload_data_csv.accept.value.get(), ".csv");
  EXPECT_EQ(product->database_workspace.export_button.getLabel(), "Export");
}

}  // namespace beam_run_csv_test
