// The GY730's pixel dose guard: the target-dose file, the runs that stop on
// the first pixel below its threshold, pause and reset, the relay and the
// fibre transmitter, refused starts, the file's path and upload, the state
// texts and the renderings.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "VigiloBoard.h"
#include "core/InterlockIO.h"
#include "formats/HTML.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"
#include "support/WaitUntil.h"

namespace {

using test::VigiloBoard;

// Fills a row up to 16 fields, one per pixel column. vigilo_row({"1", "3"}, "2") gives 1, 3 and
// then fourteen times 2; an empty list gives 16 equal fields, and a list of 16 or more stays as it
// is.
std::vector<std::string> vigilo_row(std::initializer_list<std::string> first, const char* rest = "7") {
  std::vector<std::string> row(first);
  while (row.size() < 16) row.push_back(rest);
  return row;
}

// Gives every column its own number, so that a reading shifted by one column shows up: from 1, the
// fields are 1 to 16.
std::vector<std::string> vigilo_numbers(int from) {
  std::vector<std::string> row;
  for (int i = 0; i < 16; ++i) row.push_back(std::to_string(from + i));
  return row;
}

// Matches a whole line, not a part of one, so the expected log texts have to be exact to the last
// blank.
bool vigilo_contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// No target file is written before make(), so this also covers the state the guard takes when it
// starts without one.
TEST_F(VigiloBoard, BuiltUnderTheProductAndResetByItsStart) {
  make();
  VigiloController& c = guard();
  EXPECT_EQ(c.getPath(), "/gy730/vigilo_controller");
  EXPECT_EQ(c.product(), product.get());
  EXPECT_EQ(c.getLabel(), "Vigilo Controller");
  EXPECT_EQ(c.icon.get(), "shield");
  // Compares addresses: the guard has to work on the product's own table, not on one with equal
  // contents.
  EXPECT_EQ(&c.table(), &product->control_point_table);
  EXPECT_EQ(product->pixelated.width.value.get(), 16);
  EXPECT_EQ(product->pixelated.height.value.get(), 16);

  EXPECT_EQ(c.arm_state.getLabel(), "ARM State");
  EXPECT_EQ(c.arm_command_state.getLabel(), "ARM Command State");
  EXPECT_TRUE(c.arm_state.readonly.get());
  EXPECT_TRUE(c.arm_command_state.readonly.get());
  EXPECT_TRUE(c.highlight_pixels.hidden.get());
  EXPECT_TRUE(c.csv_path.hidden.get());
  EXPECT_EQ(c.upload_target_dose.getLabel(), "Upload Target Dose");
  EXPECT_EQ(c.upload_target_dose.target.store.get(), "config");
  EXPECT_EQ(c.upload_target_dose.accept.value.get(), ".csv");
  EXPECT_EQ(c.dose_threshold.value.get(), 0.5);
  EXPECT_EQ(c.dose_threshold.units.get(), "pC");
  EXPECT_EQ(c.dose_threshold.store.get(), "config");
  // None of the three changes while the guard is not reset.
  EXPECT_EQ(c.csv_path.permissions.get(), "protected");
  EXPECT_EQ(c.dose_threshold.permissions.get(), "protected");
  EXPECT_EQ(c.upload_target_dose.permissions.get(), "prescription");

  // The start passes reset it: file read (none here), nothing highlighted.
  EXPECT_EQ(c.arm_state.value.get(), 0);
  // State 0 with command 3 and no highlighted pixel is the combination that reads as "ready" in
  // green.
  EXPECT_EQ(c.arm_command_state.value.get(), 3);
  EXPECT_EQ(c.csv_path.value.get(), kDosePath);
  EXPECT_EQ(c.upload_target_dose.target.value.get(), kDosePath);
  EXPECT_TRUE(highlights().empty());
  EXPECT_EQ(evaluated(), "ready");
  EXPECT_EQ(c.state.color.get(), "green");
  for (double dose : c.targetDoses()) EXPECT_EQ(dose, 0.0);
}

// The file rules: each case loads over targets of 7 everywhere.
TEST_F(VigiloBoard, TargetDoseFileRules) {
  struct Case {
    const char* name;
    std::string content;  // "" for no file
    // Pairs of pixel index and expected target. The index counts along the rows, so data line r
    // and number c, both from 1, belong to pixel (r-1)*16 + (c-1).
    std::vector<std::pair<int, double>> targets;
    // Complete log lines. Their number is checked too, so a case with an empty list also demands
    // that no field is reported.
    std::vector<std::string> logged;
    // Null means that the case expects no refusal. A refused file leaves all the previous targets
    // in place, including those of rows with good numbers.
    const char* refusal = nullptr;  // a part of the "Error: " line of a refused file
  };
  // One data line more than the 16 rows of the board, which must be read up to pixel 255 and no
  // further.
  std::vector<std::vector<std::string>> seventeen;
  for (int r = 0; r < 17; ++r) seventeen.push_back(vigilo_row({}, "3"));
  // A data line needs a row name and 16 numbers, 17 fields in all; a shorter line ends the
  // reading, and a short header means nothing is read. A field that is not a number is logged and
  // skipped, keeping that pixel's old target. In word[3][5] the name counts as field 0, so the
  // pixel is (3-1)*16 + (5-1) = 36.
  const std::vector<Case> cases = {
      {"short header", "h,a,b\nr0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n", {{0, 7}, {15, 7}}, {}},
      {"first data line", doseFile({vigilo_numbers(1)}), {{0, 1}, {15, 16}, {16, 7}}, {}},
      {"line of 16 fields ends the reading",
       doseFile({vigilo_numbers(1), std::vector<std::string>(15, "2"), vigilo_row({}, "5")}),
       {{15, 16}, {16, 7}, {32, 7}},
       {}},
      {"CR LF line ends", doseFile({vigilo_numbers(1), vigilo_row({}, "4")}, "\r\n"), {{0, 1}, {15, 16}, {16, 4}, {31, 4}},
       {}},
      {"blank before a number", doseFile({vigilo_row({"1", " 3", "5"})}), {{0, 1}, {1, 7}, {2, 5}},
       {"word[1][2]:  3 is not a double."}},
      {"text in line 3, field 5",
       doseFile({vigilo_row({}, "1"), vigilo_row({}, "2"), vigilo_row({"9", "9", "9", "9", "abc", "9"})}),
       {{32, 9}, {35, 9}, {36, 7}, {37, 9}, {38, 7}},
       {"word[3][5]: abc is not a double."}},
      {"signs, points and exponents", doseFile({vigilo_row({"-3", "+2", ".5", "1.5e3", "2E-1"})}),
       {{0, -3}, {1, 2}, {2, 0.5}, {3, 1500}, {4, 0.2}},
       {}},
      // A target that is not finite would switch its pixel's guard off.
      {"NaN refuses the file", doseFile({vigilo_row({"1", "NaN", "3"}, "2")}), {{0, 7}, {1, 7}, {2, 7}, {3, 7}}, {},
       "refused: the target of pixel 1 is nan"},
      {"inf refuses the file", doseFile({vigilo_row({}, "2"), vigilo_row({"1", "2", "inf"}, "2")}),
       {{0, 7}, {16, 7}, {18, 7}}, {}, "refused: the target of pixel 18 is inf"},
      {"-Infinity refuses the file", doseFile({vigilo_row({"-Infinity"}, "2")}), {{0, 7}, {1, 7}}, {},
       "refused: the target of pixel 0 is -inf"},
      {"not entirely a number", doseFile({vigilo_row({"0x10", "1e", "", "1.2.3", "5 ", "nan(1)"})}),
       {{0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}},
       {"word[1][1]: 0x10 is not a double.", "word[1][2]: 1e is not a double.", "word[1][3]:  is not a double.",
        "word[1][4]: 1.2.3 is not a double.", "word[1][5]: 5  is not a double.",
        "word[1][6]: nan(1) is not a double."}},
      {"a 17th data line", doseFile(seventeen), {{0, 3}, {255, 3}}, {}},
      {"fields after the 17th", doseFile({[] {
         // Seventeen numbers after the row name make 18 fields. The extra 99 must be dropped and
         // not spill over into pixel 16, the first of the next row.
         std::vector<std::string> row = vigilo_numbers(1);
         row.push_back("99");
         return row;
       }()}),
       {{15, 16}, {16, 7}},
       {}},
      {"missing file", "", {{0, 7}, {255, 7}}, {}},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading 7 everywhere first lets the checks tell a pixel that was left alone from one that
    // was set to 0 or to a number of the case.
    device.write(kDosePath, uniformFile(7));
    guard().parseCsvFile();
    // Empty content stands for a missing file, so the file of sevens just written has to go;
    // otherwise the second reading would simply load it again.
    if (c.content.empty())
      std::remove(device.path(kDosePath).c_str());
    else
      device.write(kDosePath, c.content);
    // Capturing starts after the first loading, so the messages counted below belong to the file
    // of this case.
    test::CapturedOutput output;
    guard().parseCsvFile();
    const std::vector<std::string> messages = output.messages();
    const auto targets = guard().targetDoses();
    // Nothing has been delivered, so the remaining doses must equal the targets right after the
    // reading.
    const auto remaining = guard().remainingDoses();
    for (const auto& [pixel, expected] : c.targets) {
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(targets[pixel])) << pixel;
        EXPECT_TRUE(std::isnan(remaining[pixel])) << pixel;
      } else {
        EXPECT_EQ(targets[pixel], expected) << pixel;
        EXPECT_EQ(remaining[pixel], expected) << pixel;
      }
    }
    for (const std::string& line : c.logged) EXPECT_TRUE(vigilo_contains(messages, line)) << line;
    // The test for a null refusal comes first and short-circuits, which keeps a null pointer out
    // of find().
    const auto refusals = std::count_if(messages.begin(), messages.end(), [&c](const std::string& m) {
      return c.refusal && m.rfind("Error: ", 0) == 0 && m.find(c.refusal) != std::string::npos;
    });
    EXPECT_EQ(refusals, c.refusal ? 1 : 0);
    const auto words = std::count_if(messages.begin(), messages.end(),
                                     [](const std::string& m) { return m.rfind("word[", 0) == 0; });
    // Together with the check for each expected line, the equal count rules out extra field
    // reports.
    EXPECT_EQ(static_cast<std::size_t>(words), c.logged.size());
  }
}

// Targets of 100, the default threshold of 0.5: 99.5 leaves exactly the
// threshold, 99.6 less, and that cycle stops the run.
TEST_F(VigiloBoard, ARunStopsOnTheFirstPixelBelowItsThreshold) {
  // Written before make(), because the guard reads the file while it starts.
  device.write(kDosePath, uniformFile(100));
  make();
  startRun();
  // The relay line is low while the contact is closed and high while it is open, here and in the
  // tests below.
  EXPECT_FALSE(relayALineHigh()) << "closed while the run is active";
  EXPECT_TRUE(product->ft1.value.get());
  EXPECT_TRUE(product->accumulated_charge_enabled.isTrue());

  // 99.5 is exact as a float, so the remaining dose is exactly 0.5. The run going on proves that a
  // pixel has to be below the threshold, not at it.
  cycleOne(37, 99.5f);
  EXPECT_EQ(guard().arm_state.value.get(), 1);
  EXPECT_TRUE(highlights().empty());
  EXPECT_DOUBLE_EQ(guard().remainingDoses()[37], 0.5);

  cycleOne(37, 99.6f);
  EXPECT_EQ(highlights(), std::vector<int>{37});
  // State 3 with command 2 is the stopped combination, which holds until a reset.
  EXPECT_EQ(guard().arm_state.value.get(), 3);
  EXPECT_EQ(guard().arm_command_state.value.get(), 2);
  EXPECT_TRUE(relayALineHigh()) << "opened";
  EXPECT_FALSE(product->ft1.value.get());
  EXPECT_EQ(evaluated(), "stopped");
  EXPECT_EQ(guard().state.color.get(), "red");

  // A stopped guard takes no more cycles.
  cycleOne(38, 500.0f);
  EXPECT_EQ(highlights(), std::vector<int>{37});
}

TEST_F(VigiloBoard, ATargetOfZeroStopsOnceThePixelIsAboveMinusTheThreshold) {
  // Every pixel gets 100 except pixel 5, which gets 0.
  device.write(kDosePath, uniformFile(100, 5, 0));
  make();
  startRun();
  // The remaining dose is 0 - (-0.5) = 0.5, which is not below the threshold.
  cycleOne(5, -0.5f);
  EXPECT_TRUE(highlights().empty());
  // The new sum replaces the old one: 0 - (-0.4) = 0.4 is below 0.5 and stops the run. Were the
  // two added up, -0.9 would leave 0.9 and the run would go on.
  cycleOne(5, -0.4f);
  EXPECT_EQ(highlights(), std::vector<int>{5});
  EXPECT_EQ(guard().arm_state.value.get(), 3);
}

// No file and none before: every target is 0, and the first cycle lists
// every pixel above -0.5 in pixel order. Before the run nothing happens,
// however many cycles come.
TEST_F(VigiloBoard, WithoutATargetFileEveryChargedPixelStops) {
  make();
  // With targets of 0, a sum of 0 leaves 0 and falls below 0.5, while a sum of -1 leaves 1 and
  // passes. So exactly pixels 3, 17 and 200 must be listed.
  const auto charged = [](std::size_t k) { return k == 3 || k == 17 || k == 200 ? 0.0f : -1.0f; };
  // The same cycle that stops the run further down is given before the start, to show that a guard
  // that is not running ignores it.
  cycle(charged);
  EXPECT_EQ(guard().arm_state.value.get(), 0);
  EXPECT_TRUE(highlights().empty());
  startRun();
  cycle(charged);
  EXPECT_EQ(highlights(), (std::vector<int>{3, 17, 200}));
  EXPECT_EQ(guard().arm_state.value.get(), 3);
}

TEST_F(VigiloBoard, PauseTakesTheDeliveredChargeOffTheTarget) {
  device.write(kDosePath, uniformFile(100));
  make();
  startRun();
  cycleOne(10, 40.0f);
  // The pause turns what remains into the new target: 100 - 40 = 60 for pixel 10, while pixel 11
  // received nothing and keeps 100.
  guard().pause();
  EXPECT_EQ(guard().targetDoses()[10], 60.0);
  EXPECT_EQ(guard().targetDoses()[11], 100.0);
  EXPECT_EQ(guard().arm_state.value.get(), 0);
  EXPECT_TRUE(relayALineHigh());
  EXPECT_FALSE(product->ft1.value.get());
  EXPECT_EQ(evaluated(), "paused");
  EXPECT_EQ(guard().state.color.get(), "blue");

  // The start zeroes the board's sums before its next sample.
  startRun();
  // The start only requests the clearing; the sums change when the request is honoured, which the
  // test does by hand. If the old 40 stayed in the sums, it would count twice and leave 60 - 40 =
  // 20 before any new charge.
  EXPECT_TRUE(adc().clearPending());
  adc().honourClearRequest();
  EXPECT_EQ(adc().runningTotals[10], 0.0f);
  // Measured against the reduced target: 60 - 59 = 1 is still above the threshold, and 60 - 59.6 =
  // 0.4 in the next cycle is below it.
  cycleOne(10, 59.0f);
  EXPECT_TRUE(highlights().empty());
  EXPECT_DOUBLE_EQ(guard().remainingDoses()[10], 1.0);
  cycleOne(10, 59.6f);
  EXPECT_EQ(highlights(), std::vector<int>{10});
}

TEST_F(VigiloBoard, ResetAfterAStopReadsTheFileAgainAndLeavesTheRelayOpen) {
  device.write(kDosePath, uniformFile(100));
  make();
  startRun();
  // Uses up the whole target, 100 - 100 = 0, to bring about the stop that the reset then has to
  // undo.
  cycleOne(2, 100.0f);
  ASSERT_EQ(evaluated(), "stopped");

  // A different dose than at the start, so a target of 50 after the reset proves that the file was
  // read again and not restored from memory.
  device.write(kDosePath, uniformFile(50));
  guard().resetController();
  EXPECT_TRUE(highlights().empty());
  EXPECT_EQ(guard().arm_state.value.get(), 0);
  EXPECT_EQ(evaluated(), "ready");
  EXPECT_EQ(guard().state.color.get(), "green");
  EXPECT_TRUE(relayALineHigh());
  EXPECT_FALSE(product->ft1.value.get());
  EXPECT_EQ(guard().targetDoses()[2], 50.0);
  EXPECT_EQ(guard().remainingDoses()[2], 50.0);

  // A reset is refused while the run is active: the relay would stay closed
  // with nothing watching.
  startRun();
  // The state and the command both have to stay at 1, as the start left them.
  guard().resetController();
  EXPECT_EQ(guard().arm_state.value.get(), 1);
  EXPECT_EQ(guard().arm_command_state.value.get(), 1);
  // Shows that the run is still watched after the refused reset: 50 - 50 = 0 is below the
  // threshold and stops it.
  cycleOne(2, 50.0f);
  EXPECT_EQ(highlights(), std::vector<int>{2});
}

TEST_F(VigiloBoard, TheUploadFollowsThePathAndIsReadOnceItCompletes) {
  const std::string other = "/root/config/other_dose.csv";
  device.write(kDosePath, uniformFile(100));
  device.write(other, uniformFile(30));
  make();
  // A new path reaches the upload target at once, but the targets in use stay as they are until
  // the next reading.
  guard().csv_path.value.set(other);
  EXPECT_EQ(guard().upload_target_dose.target.value.get(), other);
  EXPECT_EQ(guard().targetDoses()[0], 100.0) << "read at the next reset";
  guard().resetController();
  EXPECT_EQ(guard().targetDoses()[0], 30.0);

  // The page puts the file at the target and then presses the upload; the
  // file is read on the root's I/O thread.
  root.post_on_loop = true;
  // The file has to be in place before the button is pressed, because the press starts the
  // reading.
  device.write(other, uniformFile(12, 9, 4));
  guard().upload_target_dose.value.set(true);
  // The reading runs on another thread, so the test waits for its result. Pixel 9 held 30 before
  // and gets 4, a value that neither the old file nor the other pixels of the new one have.
  EXPECT_TRUE(test::wait_until([&] { return guard().targetDoses()[9] == 4.0; }));
  EXPECT_EQ(guard().targetDoses()[0], 12.0);
  EXPECT_EQ(guard().remainingDoses()[9], 4.0);
}

// The path settings keep to a .csv file directly in /root/config: anything
// else is refused with one error line and the previous path kept.
TEST_F(VigiloBoard, ThePathOfTheFileStaysInTheConfigurationFolder) {
  device.write("/root/config/users.json", "{}");
  device.write("/root/config/sub/x.csv", "");
  // Both links sit directly in the folder and end in .csv, but one leads to a .json file and the
  // other into a subfolder. Their refusal shows that the rule applies to where a path leads and
  // not only to its text.
  ASSERT_EQ(::symlink(device.path("/root/config/users.json").c_str(), device.path("/root/config/json.csv").c_str()), 0);
  ASSERT_EQ(::symlink(device.path("/root/config/sub/x.csv").c_str(), device.path("/root/config/deep.csv").c_str()), 0);
  make();
  // The plain entries each break the rule in one way: the extension, the folder, a subfolder, a
  // relative name and a step up with "..".
  std::vector<std::string> refused = {"/root/config/x.txt", "/root/other/x.csv",   "/root/config/sub/x.csv",
                                      "target_dose.csv",    "/root/config/json.csv", "/root/config/deep.csv",
                                      "/root/config/../x.csv"};
  for (const std::string& escape : device.escapes("x.csv")) refused.push_back(escape);
  // Taken before the refused paths are tried and compared after the reset, to show that neither
  // the sets nor the reading left anything outside the folder.
  const std::string before = device.listOutside();
  // Both settings are tried, because the upload target can also be set by itself and not just
  // through csv_path.
  for (StringIO* io : {&guard().csv_path, &guard().upload_target_dose.target}) {
    for (const std::string& path : refused) {
      SCOPED_TRACE(io->getPath() + " " + path);
      test::CapturedOutput output;
      io->value.set(path);
      const std::vector<std::string> messages = output.messages();
      EXPECT_EQ(io->value.get(), kDosePath);
      EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                              [](const std::string& m) { return m.rfind("Error: ", 0) == 0; }),
                1);
      // In the csv_path round this shows that a refused path is not passed on to the upload
      // target.
      EXPECT_EQ(guard().upload_target_dose.target.value.get(), kDosePath);
    }
  }
  guard().resetController();
  EXPECT_EQ(device.listOutside(), before);
  // A plain file name in the folder is taken.
  guard().csv_path.value.set("/root/config/plan_7.csv");
  EXPECT_EQ(guard().upload_target_dose.target.value.get(), "/root/config/plan_7.csv");

  // A configured path is held to the same rule.
  test::CapturedOutput output;
  // The name ends in .csv, so it is the folder alone that gets this path refused. The guard then
  // falls back to the default path.
  make(VTree().set("vigilo_controller/csv_path/value", "/etc/passwd.csv"));
  EXPECT_EQ(guard().csv_path.value.get(), kDosePath);
  EXPECT_TRUE(output.contains("Error: "));
  // An accepted path from the configuration reaches the upload target as well, just like one set
  // later.
  make(VTree().set("vigilo_controller/csv_path/value", "/root/config/configured.csv"));
  EXPECT_EQ(guard().upload_target_dose.target.value.get(), "/root/config/configured.csv");
}

// The relay closes only through its permit; the run goes on without it.
TEST_F(VigiloBoard, StartClosesRelayAOnlyWhileItsPermitIsGranted) {
  std::unique_ptr<InterlockIO> lock;
  // The lock is created in the callback, since it needs the product's permit as its parent and the
  // product exists only once make() has begun.
  make(VTree(), [&] { lock = std::make_unique<InterlockIO>(test::named(&product->relay_a.permit, "test_lock")); });
  ASSERT_TRUE(relayALineHigh());
  startRun();
  EXPECT_FALSE(relayALineHigh());
  EXPECT_TRUE(product->relay_a.isClosed());
  EXPECT_TRUE(product->ft1.value.get());
  // 0 - 1 = -1 is below the threshold, so this one cycle ends the run and opens the relay.
  cycleOne(0, 1.0f);  // no file: every target is 0
  ASSERT_EQ(guard().arm_state.value.get(), 3);
  EXPECT_TRUE(relayALineHigh());
  guard().resetController();

  // The new condition counts once the permit is updated, which the assertion below confirms before
  // the start is tried.
  lock->setConditionState(1);
  product->relay_a.permit.update();
  ASSERT_TRUE(product->relay_a.isPermitLocked());
  startRun();
  // The run is active and the transmitter is on although the relay stayed open, so a locked relay
  // permit does not refuse the start.
  EXPECT_EQ(guard().arm_state.value.get(), 1);
  EXPECT_TRUE(relayALineHigh());
  EXPECT_FALSE(product->relay_a.isClosed());
  EXPECT_TRUE(product->ft1.value.get());
  // Removes the lock while the permit it was created under still exists.
  lock.reset();
}

// A start the base refuses touches nothing of the guard; one it turns into
// a stop leaves the stop's values.
TEST_F(VigiloBoard, ARefusedStartChangesNothing) {
  std::unique_ptr<InterlockIO> lock;
  // This lock hangs on the guard's ready permit, which can refuse the start itself, unlike the
  // relay's permit in the test above.
  make(VTree(), [&] { lock = std::make_unique<InterlockIO>(test::named(&guard().ready_permit, "test_lock")); });
  // arrange brings the guard into the situation to test; state and command are the values expected
  // after the start. In the error case they differ from what was arranged: state 2 becomes 3 with
  // command 2, the values of a stop.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    unsigned short state, command;
  };
  const std::vector<Case> cases = {
      {"stopped, not reset",
       [&] {
         // Without a file the targets are 0, so a charge of 1 on pixel 0 stops the run at once.
         startRun();
         cycleOne(0, 1.0f);
       },
       3, 2},
      {"ready permit revoked",
       [&] {
         guard().resetController();
         lock->setConditionState(1);
         guard().ready_permit.update();
       },
       0, 3},
      {"error", [&] { guard().arm_state.value.set(static_cast<unsigned short>(2)); }, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case: the permit is granted again first, and then the guard is stopped
    // and reset.
    lock->setConditionState(0);
    lock->clearFault();
    guard().ready_permit.update();
    // The stop has to come before the reset, because a reset is refused while a run is active.
    guard().stop();
    guard().resetController();
    c.arrange();
    // From here on the test sets marks that a successful start would wipe out: it would enable the
    // accumulated charge and request a clearing of the sums.
    product->accumulated_charge_enabled.value.set(false);
    // Settles a clearing still pending from a start in arrange, which would otherwise be taken
    // below for one requested by the refused start.
    adc().honourClearRequest();
    // Written after the clearing, so the 9 survives unless the refused start causes another one.
    adc().runningTotals[4] = 9.0f;
    guard().start();
    EXPECT_EQ(guard().arm_state.value.get(), c.state);
    EXPECT_EQ(guard().arm_command_state.value.get(), c.command);
    EXPECT_FALSE(adc().clearPending());
    EXPECT_EQ(adc().runningTotals[4], 9.0f);
    EXPECT_FALSE(product->ft1.value.get());
    EXPECT_TRUE(relayALineHigh());
    EXPECT_FALSE(product->accumulated_charge_enabled.isTrue());
  }
  lock.reset();
}

TEST_F(VigiloBoard, StateTexts) {
  make();
  // State 0 alone does not settle the text: command 0 makes it "paused", command 3 "ready", and
  // command 3 with a highlighted pixel "idle".
  struct Case {
    unsigned short state, command;
    std::vector<int> highlighted;
    const char* text;
    const char* colour;
  } cases[] = {
      {1, 1, {}, "active", "orange"},  {4, 1, {}, "completed", "blue"}, {3, 2, {4}, "stopped", "red"},
      {0, 0, {4}, "paused", "blue"},   {0, 3, {}, "ready", "green"},    {0, 3, {4}, "idle", "gray"},
      {2, 1, {}, "error", "red"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The three inputs are set directly, without a run, so combinations can be tested that are
    // awkward to reach. All of them must be set before the text is evaluated.
    guard().arm_state.value.set(c.state);
    guard().arm_command_state.value.set(c.command);
    guard().highlight_pixels.value.set(c.highlighted);
    EXPECT_EQ(evaluated(), c.text);
    EXPECT_EQ(guard().state.color.get(), c.colour);
  }
}

TEST_F(VigiloBoard, Renderings) {
  using test::attr;
  make();
  const std::string path = guard().getPath();

  HTML content;
  guard().renderContentHTML(content);
  ASSERT_EQ(content.childCount(), 1u);
  const HTML& section = content.child(0);
  EXPECT_EQ(section.tag(), "details");
  EXPECT_EQ(attr(section, "open"), "true");
  EXPECT_EQ(test::all(section, "label")[0]->text(), "Vigilo Control");
  EXPECT_NE(attr(*test::all(section, "span")[0], "class").find("settings"), std::string::npos);
  // The order matters: the loop below compares each match with the next entry of this list.
  const std::vector<std::string> shown = {product->target_dose_enabled.getPath(), path + "/dose_threshold",
                                          path + "/upload_target_dose"};
  std::size_t found = 0;
  for (std::size_t i = 0; i < section.childCount(); ++i) {
    const HTML& child = section.child(i);
    const std::vector<std::string> paths = test::paths_of(child);
    // Children without a path, or with one that is not in the list, are skipped, so other elements
    // may stand between the three settings.
    if (paths.empty() || std::find(shown.begin(), shown.end(), paths[0]) == shown.end()) continue;
    EXPECT_EQ(paths[0], shown[found]);
    EXPECT_NE(attr(child, "class").find("bp5-inline compact"), std::string::npos) << paths[0];
    ++found;
  }
  // Catches a setting that is missing, which the comparisons inside the loop would not notice.
  EXPECT_EQ(found, shown.size());

  // The buttons in the order of the row. They follow the state and the safety test button, so
  // button i is child i + 2.
  const std::vector<std::string> commands = {"start_button", "pause_button", "stop_button", "reset_button"};
  // The two modes differ in the raw arm states, which are shown in develop and left out in
  // product.
  for (const char* mode : {"develop", "product"}) {
    SCOPED_TRACE(mode);
    root.admin.mode.value.set(mode);
    HTML value;
    guard().renderValueHTML(value);
    const HTML& row = value.child(0);
    EXPECT_EQ(attr(row, "class"), "row gaps align-center justify-between");
    EXPECT_EQ(attr(row.child(0), "path"), path + "/state");
    EXPECT_EQ(attr(row.child(0), "style"), "width: 5rem;");
    EXPECT_EQ(attr(row.child(1), "path"), path + "/safety_test/universal_button");
    for (std::size_t i = 0; i < commands.size(); ++i) {
      EXPECT_EQ(attr(row.child(i + 2), "path"), path + "/" + commands[i]);
      EXPECT_EQ(attr(row.child(i + 2), "fill"), "true");
    }
    EXPECT_TRUE(test::all(value, "x-progress").empty());
    const std::vector<std::string> paths = test::paths_of(value);
    const bool develop = std::string(mode) == "develop";
    // Compares presence with the mode, so one check demands the two paths in develop and forbids
    // them in product.
    for (const char* name : {"/arm_command_state", "/arm_state"})
      EXPECT_EQ(std::find(paths.begin(), paths.end(), path + name) != paths.end(), develop) << name;
    // Has to be an assertion that ends the test, because child 1 is read next and exists only in
    // develop.
    ASSERT_EQ(value.childCount(), develop ? 2u : 1u);
    if (develop) {
      EXPECT_NE(attr(value.child(1).child(0), "class").find("bp5-inline compact"), std::string::npos);
    }
  }
}

}  // namespace
