// The beam-range product node: its children and their defaults, the
// operation mode it mirrors, the colours it spreads, the acquisition buttons
// it locks, the detector it copies into the actual beam, and its cycle on the
// running simulated board while other threads change its settings.
#include "products/gql/GQL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "GqlBoard.h"
#include "core/NodeFactory.h"
#include "std/filesystem.h"
#include "std/xtime.h"

namespace {

using namespace std::chrono_literals;
using test::GqlBoard;

// Counts the change events of a field from this call on. The handler keeps only a raw pointer, so
// the counter must outlive the call: it sits in a thread-local list that is not emptied before the
// thread ends. Each int is allocated on its own, so the list can grow and move its owners without
// moving the ints that handlers and callers point to.
int* gql_count_changes(FieldBase& field) {
  static thread_local std::vector<std::unique_ptr<int>> counters;
  counters.push_back(std::make_unique<int>(0));
  int* counter = counters.back().get();
  field.get(EVENT_VALUE_CHANGED).connect([counter] { ++*counter; });
  return counter;
}

TEST_F(GqlBoard, ChildrenAndDefaults) {
  EXPECT_TRUE(NodeFactory::has("gql"));
  EXPECT_TRUE(NodeFactory::has("GQL"));
  make();
  EXPECT_EQ(product->getLabel(), "GQL");
  EXPECT_EQ(product->detail.get(), "GQL Demonstration");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "ev370_micro_pru0");
  EXPECT_FALSE(product->busy.load());
  EXPECT_EQ(product->database.path(), "/root/config/gql_database.db");

  // The children after the base's, in the product's order.
  std::vector<std::string> names;
  // The walk goes by child index, so the names come in the order the product holds its children,
  // which is what the check below compares.
  for (const Node* child : product->childrenByIndex<Node>()) names.emplace_back(child->getName());
  const char* order[] = {"adc", "beam_plot", "run_preset", "results", "database", "setting", "process_run_preset",
                         "operation_mode", "compare_btn", "promote_btn", "current_data_set", "master_data_set",
                         "compare_data_set", "user_tolerances", "detector_data", "run_preset_settings",
                         "gql_gaussian_fit", "expected_energy_input", "current_gaussian_fit", "compare_line_data",
                         "run_preset_acquisition", "workspace", "color_picker_line", "color_picker_bar",
                         "color_picker_gaussian_fit", "color_picker_pristine", "color_picker_compare",
                         "color_picker_centroid", "figure_tooltip"};
  // Holds the position of each expected name among the real children. A missing name makes find
  // return the end, which gives a position equal to names.size(), so the assertion stops there and
  // prints the name.
  std::vector<std::size_t> at;
  for (const char* name : order) {
    at.push_back(static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin()));
    ASSERT_LT(at.back(), names.size()) << name;
  }
  // Only the relative order counts, so other children may stand between the listed ones: positions
  // 5, 7, 9 pass, while 5, 9, 7 fail. A child added to the product needs no change here unless it
  // should be pinned too.
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));

  struct Labelled {
    const Node* node;
    const char* label;
  } labels[] = {{&product->beam_plot, "Beam Plot"},
                {&product->run_preset, "Run Preset"},
                {&product->results, "Results"},
                {&product->database_workspace, "Database"},
                {&product->setting, "Setting"},
                {&product->process_run_preset, "Process Run Preset"},
                {&product->operation_mode, "Develop"},
                {&product->compare_btn, "Compare"},
                {&product->current_data_set, "Actual Beam"},
                {&product->master_data_set, "Reference Beam"},
                {&product->compare_data_set, "Compare Beam"},
                {&product->user_tolerances, "User Tolerances"},
                {&product->detector_data, "Detector Data"},
                {&product->run_preset_settings, "Run Preset Settings"},
                {&product->gql_gaussian_fit, "Gaussian Fit"},
                {&product->workspace, "Workspace"},
                {&product->color_picker_line, "Color Picker Line"},
                {&product->color_picker_centroid, "Color Picker Centroid"}};
  for (const Labelled& l : labels) EXPECT_EQ(l.node->getLabel(), l.label) << l.node->getName();
  // The element type is spelled out because these members have different classes, and a plain
  // braced list of their addresses would give the loop no common type to deduce.
  for (const Node* hidden : std::initializer_list<const Node*>{
           &product->process_run_preset, &product->current_data_set, &product->master_data_set,
           &product->compare_data_set, &product->current_gaussian_fit, &product->compare_line_data,
           &product->run_preset_acquisition})
    EXPECT_TRUE(hidden->hidden.get()) << hidden->getName();

  EXPECT_EQ(product->process_run_preset.detail.get(), "The thread dedicated to processing Run Preset task.");
  EXPECT_EQ(product->compare_btn.icon.get(), "duplicate");
  EXPECT_EQ(product->promote_btn.getLabel(), "Save as Reference");
  EXPECT_EQ(product->promote_btn.detail.get(), "Promote selected Beam Data to Master Data.");
  EXPECT_EQ(product->promote_btn.icon.get(), "star");
  EXPECT_TRUE(product->promote_btn.confirm.value.get());

  const AnalogIO& energy = product->expected_energy_input;
  EXPECT_EQ(energy.getLabel(), "Expected Energy");
  EXPECT_EQ(energy.units.get(), "Mev");
  EXPECT_EQ(energy.store.get(), "config");
  // The energy must hold a real zero. Checking the value alone would not tell a stored 0.0 from a
  // field that was left unset, so both are asked.
  EXPECT_FALSE(energy.value.isUnset());
  EXPECT_EQ(energy.value.get(), 0.0);
  EXPECT_EQ(energy.permissions.get(), "prescription");

  const ColorPickerIO* pickers[] = {&product->color_picker_line,     &product->color_picker_bar,
                                    &product->color_picker_gaussian_fit, &product->color_picker_pristine,
                                    &product->color_picker_compare,  &product->color_picker_centroid};
  // Matched to the pickers above by index, so the two lists must be kept in the same order. Bar
  // and pristine share gold, which means a swap of those two would go unnoticed here.
  const char* colours[] = {"blue", "gold", "red", "gold", "green", "cobalt"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(pickers[i]->value.get(), colours[i]) << pickers[i]->getName();
    EXPECT_EQ(pickers[i]->store.get(), "config") << pickers[i]->getName();
  }

  const FigureTooltipIO& tooltip = product->figure_tooltip;
  EXPECT_EQ(tooltip.label_tooltip.value.get(),
            (std::vector<std::string>{"Value", "Channel", "Min", "Max", "Sum", "Average"}));
  EXPECT_EQ(tooltip.value_unit.value.get(), "pC");
  EXPECT_TRUE(tooltip.x_axis_lines_disabled.value.get());
  EXPECT_TRUE(tooltip.gaussian_fit_disabled.value.get());
  // The base fit's tooltip too, once started.
  EXPECT_TRUE(product->gaussian_fit.figure_tooltip.gaussian_fit_disabled.value.get());

  TableWindowAcquisition& run = product->run_preset_acquisition;
  EXPECT_EQ(run.config.row_capacity.value.get(), 100000u);
  // The columns are set up by hand before the visible channels are read. The loop below then
  // compares addresses, not values: the table has to refer to the converter's own 128 channels in
  // channel order, and copies holding equal values would fail.
  run.configureColumns();
  const std::vector<IO<float>*> channels = run.visibleChannels();
  ASSERT_EQ(channels.size(), 128u);
  for (std::size_t c = 0; c < 128; ++c) EXPECT_EQ(channels[c], &product->adc.channels[c]) << c;
}

TEST_F(GqlBoard, TheConfigurationWinsOverTheProductsOwnTexts) {
  // Label and detail replace the texts checked in the default case, while the install name, which
  // the configuration does not mention, keeps the product's own value. Defaults therefore have to
  // give way key by key and not as a whole.
  make(VTree().set("label", "Range Bench").set("detail", "Bench two"));
  EXPECT_EQ(product->getLabel(), "Range Bench");
  EXPECT_EQ(product->detail.get(), "Bench two");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "ev370_micro_pru0");
}

TEST_F(GqlBoard, OperationModeMirrorsTheSelectedModeButton) {
  make();
  const ButtonIO& shown = product->operation_mode;
  EXPECT_EQ(shown.label.get(), "Develop");
  EXPECT_EQ(shown.color.get(), "red");
  EXPECT_EQ(shown.icon.get(), "build");
  EXPECT_EQ(root.admin.product.color.get(), "green");
  EXPECT_EQ(root.admin.medical.color.get(), "blue");

  // The mode is chosen by the name of a child button, and the shown button takes over that child's
  // label, colour and icon. The two colours read just above are those of the buttons, so the blue
  // expected below is the medical button's own.
  root.admin.mode.value.set("medical");
  EXPECT_EQ(shown.label.get(), "Medical");
  EXPECT_EQ(shown.color.get(), "blue");
  EXPECT_EQ(shown.icon.get(), "prescription");

  // A value naming no option, and one naming a child that is no button.
  root.admin.mode.value.set("maintenance");
  // A value that finds no button leaves the last good look in place. Medical was shown before both
  // attempts, so a mirror that cleared itself on a miss would fail here.
  EXPECT_EQ(shown.label.get(), "Medical");
  EXPECT_EQ(shown.icon.get(), "prescription");
  root.admin.mode.value.set("dropdown");
  EXPECT_EQ(shown.label.get(), "Medical");
  EXPECT_EQ(shown.color.get(), "blue");

  root.admin.mode.value.set("product");
  EXPECT_EQ(shown.label.get(), "Product");
  EXPECT_EQ(shown.icon.get(), "star");

  // The mode outlives the product: a later change finds nothing to mirror.
  test::stop_and_destroy(product);
  // There is nothing to compare: the line passes by returning. A handler still connected to the
  // mode at this point would run on the destroyed product.
  root.admin.mode.value.set("develop");
}

TEST_F(GqlBoard, ColoursReachTheChannelsAndTheShownDataSets) {
  make();
  // Fixes the starting colours, taken from the bar and line pickers' defaults, so that the changes
  // below can be told from values that were there all along.
  for (const AnalogInIO& channel : product->adc.channels) ASSERT_EQ(channel.user_color.value.get(), "gold");
  for (const AnalogIO& channel : product->results.selected_dataset.channels) ASSERT_EQ(channel.color.get(), "blue");

  std::vector<int*> counts;
  for (AnalogInIO& channel : product->adc.channels) counts.push_back(gql_count_changes(channel.user_color.value));
  // Gold is already the colour of the channels, so setting it again must not raise a change event
  // on them.
  product->color_picker_bar.value.set("gold");
  for (const int* count : counts) EXPECT_EQ(*count, 0);

  tick();
  product->color_picker_bar.value.set("lime");
  for (std::size_t c = 0; c < 128; ++c) {
    // Exactly one event per channel, counted since before the gold assignment. A colour that was
    // written twice with a change in between would show as 2, and a channel that was skipped as 0.
    EXPECT_EQ(*counts[c], 1) << c;
    EXPECT_EQ(product->adc.channels[c].user_color.value.get(), "lime") << c;
  }

  tick();
  product->color_picker_line.value.set("orange");
  for (std::size_t c = 0; c < 128; ++c) {
    EXPECT_EQ(product->results.selected_dataset.channels[c].color.get(), "orange") << c;
    EXPECT_EQ(product->database_workspace.database_detailed.detailed_data.channels[c].color.get(), "orange") << c;
    // The bar colour still stands, which shows that the line picker reaches the two shown data
    // sets without touching the converter's channels.
    EXPECT_EQ(product->adc.channels[c].user_color.value.get(), "lime") << c;
  }
}

TEST_F(GqlBoard, TheFitSwitchLocksTheAcquisitionButtons) {
  make();
  // Retake must stay last. It has a condition of its own, a chosen row, so the loop over the first
  // three entries further down leaves it out and it is checked separately.
  ButtonIO* locked[] = {&product->adc.data_acquisition.collect_button, &product->adc.data_acquisition.cancel_button,
                        &product->run_preset.run_preset_restart, &product->run_preset.retake};
  product->gaussian_fit.enabled.value.set(false);
  for (const ButtonIO* button : locked) EXPECT_TRUE(button->readonly.get()) << button->getPath();

  tick();
  product->gaussian_fit.enabled.value.set(true);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(locked[i]->readonly.get()) << locked[i]->getPath();
  EXPECT_TRUE(product->run_preset.retake.readonly.get()) << "no row chosen";

  // A chosen row frees retake; an index past the rows does not.
  RunPresetOverview& overview = product->run_preset.run_preset_overview;
  // Three rows make 0 to 2 the valid indices. Index 2 is the last row and frees the button, while
  // 3 equals the row count and locks it again, so the comparison has to be strictly less than. The
  // buttons are updated by hand after each choice.
  overview.rows.value.set(3ull);
  overview.selected_row_index.value.set(2);
  product->updateAcquisitionButtons();
  EXPECT_FALSE(product->run_preset.retake.readonly.get());
  overview.selected_row_index.value.set(3);
  product->updateAcquisitionButtons();
  EXPECT_TRUE(product->run_preset.retake.readonly.get());
}

TEST_F(GqlBoard, TheDetectorSnapshotCopiesTheRecordButNotTheSuppressions) {
  make();
  GQLDetector& detector = product->detector_data;
  GQLDataSet::CollectedDetector& collected = product->current_data_set.collected_detector;
  // Set before the snapshot is taken, so that a copy which also wrote this field would replace the
  // text and be caught at the end.
  collected.suppressed_channels.value.set("3,4");
  detector.nickname.value.set("Alpha");
  detector.serial_number.value.set("S-17");
  detector.variant.value.set("variant_low");
  detector.accessory.value.set(true);
  detector.filter_thickness.value.set(2.5);
  detector.filter_sigma.value.set(0.25);
  // Each channel gets its own value, from 10.0 for channel 0 to 73.5 for channel 127, so a shifted
  // or swapped copy shows up. Steps of one half are exact in binary, which allows comparing with
  // plain equality.
  for (std::size_t c = 0; c < 128; ++c) detector.calibrations[c].value.set(10.0 + 0.5 * c);
  product->snapshotDetector(product->current_data_set.collected_detector);
  EXPECT_EQ(collected.nickname.value.get(), "Alpha");
  EXPECT_EQ(collected.serial_number.value.get(), "S-17");
  // The snapshot stores the variant as the label of the chosen option, not as its name
  // variant_low, and the accessory switch as the text 1 or 0.
  EXPECT_EQ(collected.variant.value.get(), "Low");
  EXPECT_EQ(collected.accessory.value.get(), "1");
  EXPECT_EQ(collected.filter_thickness.value.get(), 2.5);
  EXPECT_EQ(collected.filter_sigma.value.get(), 0.25);
  for (std::size_t c = 0; c < 128; ++c) ASSERT_EQ(collected.calibrations[c].value.get(), 10.0 + 0.5 * c) << c;
  EXPECT_EQ(collected.calibration_array.value.get().size(), 128u);
  EXPECT_EQ(collected.calibration_array.value.get()[127], 10.0 + 0.5 * 127);
  EXPECT_EQ(collected.suppressed_channels.value.get(), "3,4");

  tick();
  // A second snapshot into the same target takes the other variant and the switch turned off,
  // which shows that old values are overwritten and that false is written as 0 and not left out.
  detector.variant.value.set("variant_high");
  detector.accessory.value.set(false);
  product->snapshotDetector(product->current_data_set.collected_detector);
  EXPECT_EQ(collected.variant.value.get(), "High");
  EXPECT_EQ(collected.accessory.value.get(), "0");
}

TEST_F(GqlBoard, SelectingAnotherDetectorReloadsTheActualBeamsDetector) {
  make();
  GQLDetector& detector = product->detector_data;
  // Two stored records; the list shows them by serial number.
  std::string columns = "nickname, serial_number, variant, accessories, filter_thickness, filter_sigma, calibration4";
  // Only calibration4 is given a value. The channel after it is read further down and must come
  // out as 0.0, so columns left out of the insert load as zero.
  ASSERT_TRUE(detector.database.exec("INSERT INTO gql_detector (" + columns + ") VALUES (?, ?, ?, ?, ?, ?, ?);",
                                     {"Beta", "B2", 1, "1", 3.0, 0.5, 7.25}));
  ASSERT_TRUE(detector.database.exec("INSERT INTO gql_detector (" + columns + ") VALUES (?, ?, ?, ?, ?, ?, ?);",
                                     {"Alpha", "A1", 0, "0", 1.0, 0.1, 2.5}));
  // The record a former session chose is remembered and chosen again; with
  // nothing remembered the empty slots would match the empty text.
  detector.detector_string.value.set("Alpha#A1");
  detector.refreshDetectorList();
  ASSERT_EQ(detector.detector_selection.getSelectedLabel(), "Alpha#A1");
  tick();
  // The slot number follows the list order and not the insert order. Beta went in first, but A1
  // sorts before B2, so Alpha holds slot 0 and Beta slot 1.
  detector.detector_selection.value.set("ktsw_detector_1");

  const GQLDataSet::CollectedDetector& collected = product->current_data_set.collected_detector;
  EXPECT_EQ(collected.nickname.value.get(), "Beta");
  EXPECT_EQ(collected.serial_number.value.get(), "B2");
  EXPECT_EQ(collected.variant.value.get(), "High");
  EXPECT_EQ(collected.accessory.value.get(), "1");
  EXPECT_EQ(collected.filter_thickness.value.get(), 3.0);
  EXPECT_EQ(collected.calibrations[4].value.get(), 7.25);
  EXPECT_EQ(collected.calibrations[5].value.get(), 0.0);
  for (const StringIO* mode : {&product->beam_plot.beam_plot_detailed.selected_detector_mode,
                               &product->run_preset.run_preset_overview.selected_detector_mode,
                               &product->database_workspace.database_overview.selected_detector_mode})
    EXPECT_EQ(mode->value.get(), "Beta#B2") << mode->getPath();
  // Selecting a detector also writes its calibration file, named after the nickname. Channels in
  // it are numbered from zero: calibrations[4] appears as Channel 4.
  EXPECT_EQ(detector.csv_path.value.get(), "/root/reports/Beta.csv");
  const std::string csv = device.read("/root/reports/Beta.csv");
  EXPECT_NE(csv.find("\"Channel 4\",7.25\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\"Variant Type\",1\n"), std::string::npos) << csv;

  // The deletion event reloads the record and the three texts but leaves the
  // actual beam's detector as it was.
  ASSERT_TRUE(
      detector.database.exec("UPDATE gql_detector SET filter_thickness = ? WHERE nickname = ?;", {9.0, "Beta"}));
  tick();
  detector.emit(GQLDetector::EVENT_DETECTOR_DELETED);
  // The row was updated directly in the database, so 9.0 proves that the record was read again,
  // and the 3.0 below that no new snapshot was taken.
  EXPECT_EQ(detector.filter_thickness.value.get(), 9.0);
  EXPECT_EQ(collected.filter_thickness.value.get(), 3.0);

  // Deleting the selected record moves the selection to the first slot,
  // which is a selection like any other: everything follows it.
  ASSERT_TRUE(detector.database.exec("DELETE FROM gql_detector WHERE nickname = ?;", {"Beta"}));
  tick();
  // The list is refreshed before the event is sent. Alpha is then the only record left and sits in
  // slot 0, so the selection falls on it and the snapshot brings its thickness of 1.0.
  detector.refreshDetectorList();
  detector.emit(GQLDetector::EVENT_DETECTOR_DELETED);
  EXPECT_EQ(detector.detector_selection.getSelectedLabel(), "Alpha#A1");
  for (const StringIO* mode : {&product->beam_plot.beam_plot_detailed.selected_detector_mode,
                               &product->run_preset.run_preset_overview.selected_detector_mode,
                               &product->database_workspace.database_overview.selected_detector_mode})
    EXPECT_EQ(mode->value.get(), "Alpha#A1") << mode->getPath();
  EXPECT_EQ(collected.nickname.value.get(), "Alpha");
  EXPECT_EQ(collected.filter_thickness.value.get(), 1.0);
}

TEST_F(GqlBoard, AnExportNameThatLeavesTheReportsFolderStaysInIt) {
  make();
  GQLDetector& detector = product->detector_data;
  // Used unchanged as a file name, this nickname would resolve to /root/config/system.csv. The
  // expected name shows the replacement: the leading dot and both slashes become underscores,
  // while the second dot stays.
  ASSERT_TRUE(detector.database.exec("INSERT INTO gql_detector (nickname, serial_number) VALUES (?, ?);",
                                     {"../config/system", "X9"}));
  detector.refreshDetectorList();
  tick();
  detector.detector_selection.value.set("ktsw_detector_0");
  detector.exportCalibrationCsv();
  EXPECT_FALSE(filesystem::exists(device.path("/root/config/system.csv")));
  EXPECT_TRUE(filesystem::exists(device.path("/root/reports/_._config_system.csv")));
}

// The cycle on the running board while a browser's worth of changes arrive
// from another thread: nothing stops the acquisition, and every change
// lands. Run under `make tsan` for the races.
TEST_F(GqlBoard, TheCycleRunsOnTheBoardWhileSettingsChange) {
  make();
  simulated->startRealTime();
  std::atomic<bool> polling{true};
  std::atomic<unsigned> cycles{0};
  product->adc.get(EV370ADC::EVENT_UPDATE).connect([&cycles] { cycles.fetch_add(1); });
  // Plays the part of the main loop on its own thread. It refreshes the cached clock, then runs
  // each root routine whose period in milliseconds has passed. All are due at once on the first
  // pass. The next time is counted from the current one, so a late routine is pushed back and does
  // not run several times to catch up.
  std::thread poller([&] {
    std::vector<std::chrono::steady_clock::time_point> due(root.routines.size(), std::chrono::steady_clock::now());
    while (polling.load()) {
      xtime::now(xtime::cached_ns);
      const auto now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < due.size(); ++i) {
        if (now < due[i]) continue;
        due[i] = now + std::chrono::milliseconds(root.routine_periods[i]);
        root.routines[i]();
      }
      std::this_thread::sleep_for(200us);
    }
  });
  const char* colours[] = {"lime", "orange", "violet", "gold"};
  const auto end = std::chrono::steady_clock::now() + 3s;
  unsigned round = 0;
  while (std::chrono::steady_clock::now() < end) {
    product->color_picker_bar.value.set(colours[round % 4]);
    product->color_picker_line.value.set(colours[(round + 1) % 4]);
    // Odd rounds try a negative energy and even ones a positive one, starting at 2.0. Whichever
    // round comes last, the field must not end up below zero. The percentage on the next line runs
    // from 50 to 129, so it passes 100 too.
    product->user_tolerances.mean_energy.value.set(round % 2 ? -1.0 : 2.0 + round);
    product->user_tolerances.peak_percentage.value.set(50.0 + round % 80);
    product->detector_data.calibrations[round % 128].value.set(0.5 * round);
    product->detector_data.accessory.value.set(round % 2 == 0);
    // Taken after the calibration write in the same round, so the collected detector holds that
    // round's value when the loop ends.
    product->snapshotDetector(product->current_data_set.collected_detector);
    ++round;
    std::this_thread::sleep_for(2ms);
  }
  polling.store(false);
  // The poller uses locals of this test by reference, so it must have ended before they go out of
  // scope, and destroying a thread that was not joined would terminate the program. Joining before
  // the board is stopped also means that no routine is still running by then.
  poller.join();
  simulated->stopRealTime();
  EXPECT_GT(cycles.load(), 10u);
  EXPECT_GT(round, 10u);
  // The counter was raised after the last writes, so they belong to round - 1. With round at 1000
  // the last index is 999: colour 999 % 4 = 3, gold, and calibration 999 % 128 = 103 with the
  // value 499.5.
  EXPECT_EQ(product->adc.channels[7].user_color.value.get(), colours[(round - 1) % 4]);
  EXPECT_GE(product->user_tolerances.mean_energy.value.get(), 0.0);
  EXPECT_EQ(product->current_data_set.collected_detector.calibrations[(round - 1) % 128].value.get(),
            0.5 * (round - 1));
}

}  // namespace
