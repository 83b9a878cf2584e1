// The beam plot workspace of the beam-range product: the list of stored
// beams (its filling, its selection, its limits under reloads from several
// threads), the compare line, and the two windows' pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "GqlBoard.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "support/HtmlElements.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct StoredBeam {
  std::string time;
  std::string name;
  std::string detector;
  std::string type;
  double energy;
};

struct GqlBeamPlot : test::GqlBoard {
  void SetUp() override {
    test::GqlBoard::SetUp();
    SqliteWrapper db(GQL::kDatabasePath);
    ASSERT_TRUE(gql_schema::create_beam_tables(db));
  }
  void store(const std::vector<StoredBeam>& beams) {
    SqliteWrapper db(GQL::kDatabasePath);
    for (const StoredBeam& b : beams)
      ASSERT_TRUE(db.exec("INSERT INTO gql_main (collect_time, name, detector, beam_type, nominal_energy, mean_energy, "
                          "d80, energy_spread, peak_percentage, total_charge, result) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                          "?, ?, ?);",
                          {b.time, b.name, b.detector, b.type, b.energy, b.energy + 0.5, 7.0, 1.25, 42.0, 3.5,
                           std::string("Pass")}));
  }
  // A sample row of the beam: channel i holds base + i.
  void sample(const std::string& name, const std::string& time, const std::string& timestamp, double base) {
    std::string sql = "INSERT INTO gql_main_data (name, collect_time, timestamp";
    for (unsigned i = 0; i < 128; ++i) sql += ", " + gql_schema::data_column(i);
    sql += ") VALUES (?, ?, ?";
    SqliteWrapper::Values values{name, time, timestamp};
    for (unsigned i = 0; i < 128; ++i) {
      sql += ", ?";
      values.emplace_back(base + i);
    }
    SqliteWrapper db(GQL::kDatabasePath);
    ASSERT_TRUE(db.exec(sql + ");", values));
  }
  // Three normal beams of the empty detector, stored out of order, and
  // beams that must not be listed with them.
  void storeThree() {
    store({{"2030-01-02 10:00:00.000000", "2030-01-02_#1", "", "Normal", 120.0},
           {"2030-01-01 10:00:00.000000", "2030-01-01_#1", "", "Normal", 110.0},
           {"2030-01-03 10:00:00.000000", "2030-01-03_#1", "", "Normal", 130.0},
           {"2030-01-04 10:00:00.000000", "2030-01-04_#1", "", "Master", 140.0},
           {"2030-01-05 10:00:00.000000", "2030-01-05_#1", "Alpha#A1", "Normal", 150.0},
           {"2030-01-06 10:00:00.000000", "O'Brien beam", "O'Brien#1", "Normal", 160.0}});
  }
  BeamPlotDetailed& list() { return product->beam_plot.beam_plot_detailed; }
  GQLBeamPlot& plot() { return product->beam_plot; }
  std::vector<std::string> times() { return list().date_time.value.get(); }
};

TEST_F(GqlBeamPlot, StartingMakesTheBeamTablesWhenMissing) {
  SqliteWrapper db(GQL::kDatabasePath);
  ASSERT_TRUE(db.exec("DROP TABLE gql_main; DROP TABLE gql_main_data; DROP TABLE gql_beam_detector;"));
  make();
  const SqliteWrapper::Rows tables = db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;");
  std::vector<std::string> names;
  for (const SqliteWrapper::Row& row : tables) names.push_back(SqliteWrapper::cellText(row, "name"));
  for (const char* table : {"gql_main", "gql_main_data", "gql_beam_detector"})
    EXPECT_NE(std::find(names.begin(), names.end(), table), names.end()) << table;
  EXPECT_EQ(list().rows.value.get(), 0u);
  EXPECT_EQ(list().selected_row_index.value.get(), -1);
}

TEST_F(GqlBeamPlot, TheListHoldsTheNormalBeamsOfTheSelectedDetectorOldestFirst) {
  storeThree();
  make();
  // No detector is selected: only beams stored with an empty detector text.
  EXPECT_EQ(list().selected_detector_mode.value.get(), "");
  EXPECT_EQ(times(), (std::vector<std::string>{"2030-01-01 10:00:00.000000", "2030-01-02 10:00:00.000000",
                                               "2030-01-03 10:00:00.000000"}));
  EXPECT_EQ(list().rows.value.get(), 3u);
  EXPECT_EQ(list().beam_name.value.get().back(), "2030-01-03_#1");
  EXPECT_EQ(list().nominal_energy.value.get(), (std::vector<double>{110.0, 120.0, 130.0}));
  EXPECT_EQ(list().measured_energy.value.get().back(), 130.5);
  EXPECT_EQ(list().d80.value.get().back(), 7.0);
  EXPECT_EQ(list().energy_spread.value.get().back(), 1.25);
  EXPECT_EQ(list().peak_percentage.value.get().back(), 42.0);
  EXPECT_EQ(list().total_charge.value.get().back(), 3.5);
  EXPECT_EQ(list().result.value.get(), (std::vector<std::string>{"Pass", "Pass", "Pass"}));
  EXPECT_EQ(list().selected.value.get(), (std::vector<bool>{false, false, false}));

  // A new detector reloads the list; a label holding a quote lists its own beam.
  list().selected_row_index.value.set(1);
  list().selected_detector_mode.value.set("Alpha#A1");
  EXPECT_EQ(times(), (std::vector<std::string>{"2030-01-05 10:00:00.000000"}));
  EXPECT_EQ(list().selected_row_index.value.get(), -1);
  list().selected_detector_mode.value.set("O'Brien#1");
  EXPECT_EQ(list().beam_name.value.get(), (std::vector<std::string>{"O'Brien beam"}));
  list().selected_detector_mode.value.set("none of them");
  EXPECT_EQ(list().rows.value.get(), 0u);
  for (std::size_t n : {list().selected.value.get().size(), list().date_time.value.get().size(),
                        list().result.value.get().size(), list().total_charge.value.get().size()})
    EXPECT_EQ(n, 0u);
}

TEST_F(GqlBeamPlot, ChoosingARowMarksItAndAsksTheResultsWorkspaceForThatBeam) {
  storeThree();
  make();
  GQLDataSet& shown = product->results.selected_dataset;
  // Row 0 is the newest beam, the last element.
  list().selected_row_index.value.set(0);
  EXPECT_EQ(list().selected.value.get(), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(shown.collect_time.value.get(), "2030-01-03 10:00:00.000000");
  EXPECT_EQ(shown.beam_name.value.get(), "2030-01-03_#1");

  list().selected_row_index.value.set(2);
  EXPECT_EQ(list().selected.value.get(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(shown.collect_time.value.get(), "2030-01-01 10:00:00.000000");

  // Beyond the list nothing changes and nothing is asked.
  list().selected_row_index.value.set(3);
  EXPECT_EQ(list().selected.value.get(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(shown.collect_time.value.get(), "2030-01-01 10:00:00.000000");

  list().selected_row_index.value.set(-1);
  EXPECT_EQ(list().selected.value.get(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(shown.collect_time.value.get(), "2030-01-01 10:00:00.000000");
}

TEST_F(GqlBeamPlot, CompareShowsTheReferenceAndThenTheChosenBeam) {
  storeThree();
  sample("2030-01-02_#1", "2030-01-02 10:00:00.000000", "0.001", 100.0);
  sample("2030-01-02_#1", "2030-01-02 10:00:00.000000", "SUM", 200.0);
  sample("2030-01-02_#1", "2030-01-02 10:00:00.000000", "0.000", 300.0);
  sample("O'Brien beam", "2030-01-06 10:00:00.000000", "SUM", 500.0);
  make();
  VectorIO<double>& line = product->compare_line_data;
  ButtonIO& button = product->compare_btn;
  const std::vector<double> before{1.0, 2.0};
  line.value.set(before);

  // No stored sample for the reference beam's name: the line stays.
  product->master_data_set.beam_name.value.set("no such beam");
  list().selected_row_index.value.set(1);
  button.emit(EVENT_IO_PRESSED);
  EXPECT_TRUE(plot().compare.load());
  EXPECT_EQ(button.color.get(), "green");
  EXPECT_EQ(line.value.get(), before);
  EXPECT_EQ(list().selected_row_index.value.get(), -1);

  // Row 1 is the middle beam: its newest row, the sum row.
  list().selected_row_index.value.set(1);
  std::vector<double> shown = line.value.get();
  ASSERT_EQ(shown.size(), 128u);
  EXPECT_EQ(shown.front(), 200.0);
  EXPECT_EQ(shown.back(), 327.0);

  list().selected_row_index.value.set(2);
  EXPECT_EQ(line.value.get(), shown) << "a beam without samples leaves the line";

  button.emit(EVENT_IO_PRESSED);
  EXPECT_FALSE(plot().compare.load());
  EXPECT_EQ(button.color.get(), "none");
  EXPECT_TRUE(line.value.get().empty());
  EXPECT_EQ(list().selected_row_index.value.get(), -1);
  // Compare off: choosing a row leaves the line alone.
  list().selected_row_index.value.set(1);
  EXPECT_TRUE(line.value.get().empty());

  // Switched on, the line shows the reference beam, whose name is bound.
  product->master_data_set.beam_name.value.set("O'Brien beam");
  plot().toggleCompare();
  shown = line.value.get();
  ASSERT_EQ(shown.size(), 128u);
  EXPECT_EQ(shown[5], 505.0);
  EXPECT_EQ(list().selected_row_index.value.get(), -1);
}

TEST_F(GqlBeamPlot, TheDeviceFitShowsCentroidAndSigma) {
  make();
  EXPECT_EQ(product->gaussian_fit.mean.getLabel(), "Centroid");
  EXPECT_EQ(product->gaussian_fit.standard_deviation.getLabel(), "Sigma");
}

// Reloads asked from two threads at once, on a root whose I/O service runs
// its jobs in order on a thread of its own, as the real root's does.
TEST_F(GqlBeamPlot, ReloadsFromTwoThreadsEndWithOneWholeList) {
  storeThree();
  make();
  root.post_on_loop.store(true);
  struct Restore {
    test::TestRoot& root;
    ~Restore() { root.post_on_loop.store(false); }
  } restore{root};
  std::atomic<bool> go{false};
  auto reload = [&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 25; ++i) list().loadBeams();
  };
  std::thread a(reload);
  std::thread b(reload);
  go.store(true);
  a.join();
  b.join();
  // Everything queued before this marker has run once it runs.
  std::atomic<bool> drained{false};
  root.post([&drained] { drained.store(true); });
  ASSERT_TRUE(test::wait_until([&] { return drained.load(); }, 30s));
  EXPECT_EQ(list().rows.value.get(), 3u);
  EXPECT_EQ(times(), (std::vector<std::string>{"2030-01-01 10:00:00.000000", "2030-01-02 10:00:00.000000",
                                               "2030-01-03 10:00:00.000000"}));
  EXPECT_EQ(list().beam_name.value.get().size(), 3u);
  EXPECT_EQ(list().selected.value.get().size(), 3u);
  EXPECT_EQ(list().result.value.get().size(), 3u);
  EXPECT_EQ(list().total_charge.value.get().size(), 3u);
}

// ------------------------------------------------------------------ pages

TEST_F(GqlBeamPlot, TheListTableCarriesTheBrowserAttributes) {
  make();
  HTML page;
  list().renderDetailsHTML(page);
  const std::vector<const HTML*> details = test::all(page, "details");
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(test::attr(*details[0], "open"), "true");
  EXPECT_NE(test::written(*details[0]).find("Detailed"), std::string::npos);
  const std::vector<const HTML*> tables = test::all(page, "x-vector-table");
  ASSERT_EQ(tables.size(), 1u);
  const HTML& table = *tables[0];
  EXPECT_EQ(test::attr(table, "reverse"), "true");
  EXPECT_EQ(test::attr(table, "header-column-height"), "50");
  EXPECT_EQ(test::attr(table, "selected-row-index"), list().selected_row_index.getPath());
  EXPECT_EQ(test::attr(table, "double-click-url"), "/root/config/workspaces/results_workspace.json");
  EXPECT_EQ(test::attr(table, "flash-new-row-enabled"), "true");
  EXPECT_EQ(test::attr(table, "column-count"), "10");
  EXPECT_EQ(test::attr(table, "column-widths"), "[35, 200, 180, 135, 135, 135, 135, 135, 115, 60]");
  std::vector<std::string> sources;
  for (const HTML* source : test::all(table, "x-data-source")) sources.push_back(test::attr(*source, "path"));
  ASSERT_EQ(sources.size(), 10u);
  EXPECT_EQ(sources.front(), list().selected.getPath());
  EXPECT_EQ(sources.back(), list().result.getPath());
}

TEST_F(GqlBeamPlot, TheHistogramWindowHoldsTheBarFigureAndTheList) {
  make();
  product->current_data_set.channels[4].color.set("violet");
  HTML page;
  plot().histogram_window.renderWindowHTML(page);
  const std::vector<const HTML*> figures = test::all(page, "figure");
  ASSERT_EQ(figures.size(), 1u);
  const HTML& figure = *figures[0];
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"visualization-mode", "gql_bars"},
      {"right-axis-label-visible", "true"},
      {"right-axis-domain-mode", "fixed_soft"},
      {"right-axis-domain-max", "0.005"},
      {"right-axis-format", "0.4f"},
      {"right-axis-padding", "60"},
      {"right-axis-label-text", "Charge"},
      {"left-axis-visible", "false"},
      {"enable-tooltip", "true"},
      {"bottom-axis-label-text", "Energy (MeV)"},
      {"bottom-axis-unit-mev", "true"},
      {"buttons-stream", "false"},
      {"visualizations-gaussian-fit", "true"},
      {"visualizations-pristine-curve", "false"},
      {"visualizations-centroid-mode", "true"},
      {"calibration-array-path", product->detector_data.calibration_array.getPath()},
      {"compare-line-data-path", product->compare_line_data.getPath()},
      {"gaussian-fit-vector-path", product->current_data_set.gaussian_fit_vector.getPath()},
      {"suppress-channels", product->adc.suppressed_channels.getPath()},
      {"tooltip-data-path", product->figure_tooltip.getPath()},
      {"gaussian-fit-color-path", product->color_picker_gaussian_fit.getPath()},
      {"pristine-curve-color-path", product->color_picker_pristine.getPath()},
      {"centroid-color-path", product->color_picker_centroid.getPath()},
      {"compare-line-color-path", product->color_picker_compare.getPath()},
      {"tick-values", "[1, 16, 32, 48, 64, 80, 96, 112, 128]"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(test::attr(figure, name), value) << name;
  const std::vector<const HTML*> sources = test::all(figure, "x-data-source");
  ASSERT_EQ(sources.size(), 128u);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(test::attr(*sources[i], "group"), std::to_string(i + 1));
    EXPECT_EQ(test::attr(*sources[i], "scale"), "right");
    EXPECT_EQ(test::attr(*sources[i], "path"), product->current_data_set.channels[i].getPath());
    EXPECT_EQ(test::attr(*sources[i], "color"), product->current_data_set.channels[i].color.get());
  }
  EXPECT_EQ(test::attr(*sources[4], "color"), "violet");
  ASSERT_EQ(test::all(page, "x-vector-table").size(), 1u);
  EXPECT_EQ(test::attr(*test::all(page, "x-vector-table")[0], "selected-row-index"),
            list().selected_row_index.getPath());
}

// The element that directly holds an element with that attribute value.
const HTML* holder_of(const HTML& element, const char* name, const std::string& value) {
  for (std::size_t i = 0; i < element.childCount(); ++i) {
    if (test::attr(element.child(i), name) == value) return &element;
    if (const HTML* found = holder_of(element.child(i), name, value)) return found;
  }
  return nullptr;
}

// Whether one element has two children, the first directly holding the
// element of path a and the second that of path b.
bool side_by_side(const HTML& element, const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i + 1 < element.childCount(); ++i)
    if (holder_of(element.child(i), "path", a) == &element.child(i) &&
        holder_of(element.child(i + 1), "path", b) == &element.child(i + 1))
      return true;
  for (std::size_t i = 0; i < element.childCount(); ++i)
    if (side_by_side(element.child(i), a, b)) return true;
  return false;
}

TEST_F(GqlBeamPlot, TheOverviewSetsTheActualBeamAgainstTheReference) {
  make();
  HTML page;
  plot().overview_window.renderWindowHTML(page);
  const GQLDataSet& actual = product->current_data_set;
  const GQLDataSet& reference = product->master_data_set;

  // The quantities' table: a header row, then one row per quantity with the
  // actual, reference and delta inputs, read-only.
  const std::vector<const HTML*> tables = test::all(page, "table");
  ASSERT_EQ(tables.size(), 1u);
  const HTML& table = *tables[0];
  ASSERT_EQ(table.childCount(), 5u);
  EXPECT_NE(test::written(table.child(0)).find("Delta"), std::string::npos);
  EXPECT_NE(test::written(table.child(0)).find(product->user_tolerances.show_info_user_tolerances.getPath()),
            std::string::npos);
  struct Row {
    const char* text;
    const AnalogIO& actual;
    const AnalogIO& reference;
    const AnalogIO& delta;
  } rows[] = {{"Mean Energy", actual.mean_energy, reference.mean_energy, actual.delta_energy},
              {"D80", actual.d80, reference.d80, actual.delta_d80},
              {"Energy Spread", actual.energy_spread, reference.energy_spread, actual.delta_spread},
              {"Peak Percentage", actual.peak_percentage, reference.peak_percentage, actual.delta_peak_percentage}};
  for (std::size_t r = 0; r < 4; ++r) {
    const HTML& line = table.child(r + 1);
    EXPECT_EQ(line.child(0).text(), rows[r].text);
    const std::vector<const HTML*> inputs = test::all(line, "x-input");
    ASSERT_EQ(inputs.size(), 3u) << rows[r].text;
    EXPECT_EQ(test::attr(*inputs[0], "path"), rows[r].actual.getPath());
    EXPECT_EQ(test::attr(*inputs[1], "path"), rows[r].reference.getPath());
    EXPECT_EQ(test::attr(*inputs[2], "path"), rows[r].delta.getPath());
    for (const HTML* input : inputs) EXPECT_EQ(test::attr(*input, "readonly"), "true");
    EXPECT_EQ(test::attr(*inputs[2], "style"), "width: 9rem; flex-direction: row-reverse;");
  }

  // "Result: " and then the verdict's tag.
  const HTML* verdict = holder_of(page, "path", actual.result_state.getPath());
  ASSERT_NE(verdict, nullptr);
  ASSERT_EQ(verdict->childCount(), 2u);
  EXPECT_EQ(verdict->child(0).text(), "Result: ");
  EXPECT_EQ(verdict->child(1).tag(), "x-state-tag");

  // The configuration section with the discriminator and the channel grid.
  const std::vector<const HTML*> sections = test::all(page, "details");
  const HTML* configuration = nullptr;
  for (const HTML* section : sections)
    if (section->childCount() && test::written(section->child(0)).find("Configuration") != std::string::npos)
      configuration = section;
  ASSERT_NE(configuration, nullptr);
  EXPECT_EQ(test::attr(*configuration, "open"), "true");
  const HTML* discriminator =
      holder_of(*configuration, "path", product->gaussian_fit.regression_option.peak_threshold.getPath());
  ASSERT_NE(discriminator, nullptr);
  EXPECT_NE(test::written(*configuration).find(">Discriminator<"), std::string::npos);
  const std::vector<std::string> paths = test::paths_of(*configuration);
  for (std::size_t i : {0u, 63u, 127u})
    EXPECT_NE(std::find(paths.begin(), paths.end(), actual.channels[i].getPath()), paths.end()) << i;

  // Compare and promote side by side: one row, a column each.
  EXPECT_TRUE(side_by_side(page, product->compare_btn.getPath(), product->promote_btn.getPath()));

  const std::string text = test::written(page);
  for (const char* part : {"Operation Mode: ", ">Actual<", ">Reference<"}) EXPECT_NE(text.find(part), std::string::npos) << part;
  for (const Node* shown : {static_cast<const Node*>(&product->adc.data_acquisition.collect_button),
                            static_cast<const Node*>(&product->adc.data_acquisition.cancel_button),
                            static_cast<const Node*>(&product->operation_mode),
                            static_cast<const Node*>(&product->detector_data.detector_selection),
                            static_cast<const Node*>(&product->expected_energy_input)})
    EXPECT_NE(text.find("\"" + shown->getPath() + "\""), std::string::npos) << shown->getPath();
}

}  // namespace
