// The detector records of the beam-range product, on the product itself in a
// device root of its own: the list of ten slots and the remembered
// selection, the records made, loaded, edited, updated and deleted through
// the node's own buttons, the calibration CSV import and export, the paths
// that users' texts and the csv_path setting may name, the page, and the
// product following the selected detector.
#include "products/gql/data-structure/GQLDetector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "GqlBoard.h"
#include "core/PermissionManager.h"
#include "formats/HTML.h"
#include "formats/csv.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"

namespace {

using test::GqlBoard;

// Runs the detector node of a real product in a device root of its own and drives it the way a
// user does: texts and selections are set on its IOs, buttons are pressed, and results are read
// from the IOs, the database and the files. The tests build on the same chain: add() makes a
// record, select() loads it by its label, press() works the edit, update and delete buttons, and
// upload() feeds a calibration file. detector points into product, so it is valid only after
// SetUp() has run.
struct GqlDetectorTest : GqlBoard {
  GQLDetector* detector = nullptr;

  // The base is set up first, then the write permits, then the product is made. detector can be
  // taken only at the end, because it is the address of a member of product.
  void SetUp() override {
    GqlBoard::SetUp();
    // The develop policy follows the develop mode, as on the device.
    PermissionManager& permission = root.permissions();
    for (PermissionPolicy* policy : {&permission.develop, &permission.protected_, &permission.prescription})
      policy->write_permit.init();
    make();
    detector = &product->detector_data;
  }

  // The value goes to false before it goes to true, so the press is a change even on a button
  // still true from before. edit_button is one of these: it stays true for as long as the record
  // is unlocked.
  void press(ButtonIO& button) {
    tick();
    button.value.set(false);
    tick();
    button.value.set(true);
  }
  // A blank record through the add section; the message it left.
  std::string add(const std::string& nick, const std::string& serial) {
    // A changed text in either field clears text_message. The message is read straight after the
    // press, so the whole add has to run inside the button's value.set().
    tick();
    detector->nickname_add.value.set(nick);
    tick();
    detector->serial_number_add.value.set(serial);
    press(detector->new_button);
    return detector->text_message.value.get();
  }
  // Selects the slot showing the label; false when none does.
  bool select(const std::string& label) {
    // The selection holds the name of a slot, such as "ktsw_detector_3", while a test knows only
    // the label, such as "Alpha#A1". The labels are therefore searched for an exact match, and the
    // first slot that shows it is taken.
    for (IOBase* option : detector->detector_selection.options())
      if (option->label.get() == label) {
        tick();
        detector->detector_selection.value.set(option->getName());
        return true;
      }
    return false;
  }
  // k has to be 0 to 9, the slots that exist, because the result of the cast is dereferenced
  // directly.
  ButtonIO& slot(std::size_t k) {
    return *dynamic_cast<ButtonIO*>(detector->detector_selection.findChild("ktsw_detector_" + std::to_string(k)));
  }
  // The statement has to name its count "n". No row gives -1, which is no possible count, so a
  // query without a result cannot pass for a count of zero.
  int count(const std::string& sql, const SqliteWrapper::Values& values = {}) {
    const SqliteWrapper::Rows rows = detector->database.query(sql, values);
    return rows.empty() ? -1 : SqliteWrapper::cellInt(rows.front(), "n", -1);
  }
  // Writes the calibration file to the upload target and presses the
  // upload, as the browser does after its PUT.
  void upload(const std::string& content) {
    // The target is read at the time of the call, so the file goes wherever csv_path has led the
    // upload by then. The tests press edit_button before calling this, since upload_csv is not
    // writable while the record is locked.
    device.write(detector->upload_csv.target.value.get(), content);
    press(detector->upload_csv);
  }
  // A calibration file: channel i (1-based) at base + i, then the four
  // lines after the channels as given.
  static std::string calibration_file(double base, const std::vector<std::string>& tail) {
    std::string text = "\"Name\",\"Value\"\n";
    // The label counts from 0 and the value from base + 1, written with the six decimals of
    // std::to_string: base 9000 gives channel 4 the value 9005.000000. A later test searches for
    // exactly that text in order to replace it.
    for (int i = 0; i < 128; ++i) text += "\"Channel " + std::to_string(i) + "\"," + std::to_string(base + i + 1) + "\n";
    for (const std::string& line : tail) text += line + "\n";
    return text;
  }
};

TEST_F(GqlDetectorTest, TwelveRecordsListTheFirstTenBySerialNumber) {
  // Made out of order: the list is by serial number.
  for (int i : {11, 3, 0, 7, 1, 10, 5, 9, 2, 8, 6, 4}) {
    char nick[8], serial[8];
    // The two digits make the order of the texts the order of the numbers. Without the leading
    // zero "S10" would sort before "S2", and slot k would not hold record k.
    std::snprintf(nick, sizeof nick, "N%02d", i);
    std::snprintf(serial, sizeof serial, "S%02d", i);
    ASSERT_EQ(add(nick, serial), "Success!");
  }
  for (std::size_t k = 0; k < 10; ++k) {
    char label[16];
    std::snprintf(label, sizeof label, "N%02zu#S%02zu", k, k);
    EXPECT_EQ(slot(k).label.get(), label);
    EXPECT_FALSE(slot(k).hidden.get());
    EXPECT_EQ(slot(k).icon.get(), "trending-down") << "a blank record's variant is no 1";
  }
  // A remembered record among the two not listed: the first slot.
  ASSERT_TRUE(select("N04#S04"));
  tick();
  // N11 is the last of the twelve by serial number, so no slot shows its label. N04 was selected
  // before this, so ending on slot 0 is a real move and not the state left from earlier.
  detector->detector_string.value.set("N11#S11");
  detector->refreshDetectorList();
  EXPECT_EQ(detector->detector_selection.value.get(), "ktsw_detector_0");
  EXPECT_EQ(detector->detector_selection.getSelectedLabel(), "N00#S00");

  // A record of the high variant shows the rising icon.
  ASSERT_TRUE(select("N02#S02"));
  press(detector->edit_button);
  tick();
  detector->variant.value.set("variant_high");
  press(detector->update_button);
  // The update has to refresh the list as well as the row, since the icon is shown by the slot.
  // Slot 3 is checked too, to show that the icon belongs to one record and not to the whole list.
  EXPECT_EQ(slot(2).icon.get(), "trending-up");
  EXPECT_EQ(slot(3).icon.get(), "trending-down");
}

TEST_F(GqlDetectorTest, WithNoRecordsEveryEmptySlotMatchesAndTheLastIsSelected) {
  EXPECT_EQ(detector->detector_string.value.get(), "");
  // The remembered label is empty and so is the label of each unused slot. A later match replaces
  // an earlier one, which is why the result is slot 9 and not slot 0.
  EXPECT_EQ(detector->detector_selection.value.get(), "ktsw_detector_9");
  for (std::size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(slot(k).label.get(), "");
    EXPECT_TRUE(slot(k).hidden.get());
  }
  // Nothing loaded; the export is named "_" for the empty nickname.
  EXPECT_EQ(detector->detector_selection.getSelectedLabel(), "");
  // SQLite numbers its rows from 1 here, so 0 stands for no record loaded. The export is written
  // even in this state.
  EXPECT_EQ(detector->id_number.value.get(), 0);
  EXPECT_EQ(detector->csv_path.value.get(), "/root/reports/_.csv");
  EXPECT_TRUE(filesystem::exists(device.path("/root/reports/_.csv")));
}

TEST_F(GqlDetectorTest, ABlankRecordLoadsWithTheSchemaDefaults) {
  // Something else loaded first, so that each value must change back.
  ASSERT_EQ(add("Full", "F1"), "Success!");
  ASSERT_TRUE(select("Full#F1"));
  press(detector->edit_button);
  detector->variant.value.set("variant_high");
  detector->accessory.value.set(true);
  detector->filter_thickness.value.set(3.0);
  detector->filter_sigma.value.set(0.5);
  // Every value set here differs from the schema's default. A field that the later load of Alpha
  // failed to write would still show 7.0, 3.0, 0.5 or the high variant.
  for (AnalogIO& io : detector->calibrations) io.value.set(7.0);
  press(detector->update_button);

  ASSERT_EQ(add("Alpha", "A1"), "Success!");
  ASSERT_TRUE(select("Alpha#A1"));
  EXPECT_GT(detector->id_number.value.get(), 0);
  EXPECT_EQ(detector->nickname.value.get(), "Alpha");
  EXPECT_EQ(detector->serial_number.value.get(), "A1");
  EXPECT_EQ(detector->variant.value.get(), "variant_low");
  EXPECT_EQ(detector->variantValue(), 0);
  EXPECT_FALSE(detector->accessory.value.get());
  EXPECT_EQ(detector->filter_thickness.value.get(), 0.0);
  EXPECT_EQ(detector->filter_sigma.value.get(), 0.0);
  for (const AnalogIO& io : detector->calibrations) EXPECT_EQ(io.value.get(), 0.0) << io.getName();
  // calibration_array holds the 128 calibrations as one value, so it has to be brought up to date
  // by the load together with the single IOs.
  EXPECT_EQ(detector->calibration_array.value.get(), std::vector<double>(128, 0.0));
  EXPECT_EQ(detector->detector_string.value.get(), "Alpha#A1");
  EXPECT_EQ(slot(0).label.get(), "Alpha#A1");
  EXPECT_EQ(slot(0).icon.get(), "trending-down");

  // A label without "#" is both nickname and serial number, and the export name.
  ASSERT_TRUE(detector->database.exec("INSERT INTO gql_detector (nickname, serial_number, filter_sigma) VALUES (?, ?, ?);",
                                      {"Solo", "Solo", 1.25}));
  tick();
  // The INSERT went straight to the database, so no slot knows of the record, and the label is put
  // on the last slot by hand. That the selection then loads filter_sigma 1.25 shows that a record
  // is found by the text of the label and not by an id kept with the slot.
  slot(9).label.set("Solo");
  tick();
  detector->detector_selection.value.set("ktsw_detector_9");
  EXPECT_EQ(detector->nickname.value.get(), "Solo");
  EXPECT_EQ(detector->serial_number.value.get(), "Solo");
  EXPECT_EQ(detector->filter_sigma.value.get(), 1.25);
  EXPECT_EQ(detector->csv_path.value.get(), "/root/reports/Solo.csv");
}

TEST_F(GqlDetectorTest, TheActionsReportInTheMessage) {
  int deleted = 0;
  detector->get(GQLDetector::EVENT_DETECTOR_DELETED).connect([&deleted] { ++deleted; });
  // A trigger that raises ABORT makes one kind of write fail while reading goes on as before. The
  // trigger has the same name for each event, so allow() has to drop it before refuse() is called
  // again.
  const auto refuse = [this](const char* event) {
    ASSERT_TRUE(detector->database.exec(std::string("CREATE TRIGGER refuse_write BEFORE ") + event +
                                        " ON gql_detector BEGIN SELECT RAISE(ABORT, 'read-only'); END;"));
  };
  const auto allow = [this] { ASSERT_TRUE(detector->database.exec("DROP TRIGGER refuse_write;")); };

  EXPECT_EQ(add("", "S1"), "Fail: Empty nickname or serial number.");
  EXPECT_EQ(add("Alpha", ""), "Fail: Empty nickname or serial number.");
  EXPECT_EQ(add("Alpha", "A1"), "Success!");
  EXPECT_EQ(add("Alpha", "A1"), "Fail: Existing nickname or serial number.");
  // The database refuses the write: the user hears of it.
  refuse("INSERT");
  // The texts are neither empty nor in use, so the add gets past both of its own checks and the
  // message comes from the failed INSERT. The same pair is accepted once the trigger is gone, so
  // the failure left nothing behind.
  EXPECT_EQ(add("Beta", "B2"), "SQL error");
  allow();
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_detector;"), 1);
  EXPECT_EQ(add("Beta", "B2"), "Success!");

  // A new text in the add section clears the outcome shown.
  tick();
  detector->nickname_add.value.set("Gamma");
  EXPECT_EQ(detector->text_message.value.get(), "");
  // The change of the nickname has already cleared the message. It is filled again by hand so that
  // the serial number is seen to clear it on its own.
  detector->text_message.value.set("Success!");
  tick();
  detector->serial_number_add.value.set("G3");
  EXPECT_EQ(detector->text_message.value.get(), "");

  ASSERT_TRUE(select("Beta#B2"));
  refuse("DELETE");
  press(detector->delete_button);
  EXPECT_EQ(detector->text_message.value.get(), "Fail: Delete Detector.");
  // Listeners reload on this event, so it may be sent only when the row is really gone: none after
  // the refused delete, one after the delete that succeeds.
  EXPECT_EQ(deleted, 0);
  allow();
  press(detector->delete_button);
  EXPECT_EQ(detector->text_message.value.get(), "Success: Delete Detector.");
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_detector WHERE nickname = ?;", {"Beta"}), 0);
  // Alpha keeps slot 0 and the slot that showed Beta is emptied, so the list was built again after
  // the delete.
  EXPECT_EQ(slot(1).label.get(), "");
}

TEST_F(GqlDetectorTest, EditUnlocksTheRecordAndUpdateWritesAndLocksIt) {
  ASSERT_EQ(add("Alpha", "A1"), "Success!");
  ASSERT_TRUE(select("Alpha#A1"));
  // The id is kept because the test goes on to change both the nickname and the serial number,
  // after which the old label no longer finds the row.
  const int id = detector->id_number.value.get();
  // These three columns are filled behind the node's back. The update has to leave them as they
  // are, update_time included, and the checks after it compare them with these very texts.
  ASSERT_TRUE(detector->database.exec(
      "UPDATE gql_detector SET csv_path = ?, create_time = ?, update_time = ? WHERE id = ?;",
      {"/root/reports/kept.csv", "2026-01-01 00:00:00", "2026-01-02 00:00:00", id}));
  std::vector<IOBase*> record{&detector->nickname,         &detector->serial_number, &detector->variant,
                              &detector->accessory,        &detector->filter_thickness, &detector->filter_sigma,
                              &detector->upload_csv,       &detector->overwrite_hash};
  for (AnalogIO& io : detector->calibrations) record.push_back(&io);
  // The record's fields and update_button are writable exactly while edit_button is not. The value
  // of edit_button shows the state: true while the record is being edited, false once it is
  // locked.
  const auto expect_locked = [&](bool locked) {
    for (IOBase* io : record) EXPECT_EQ(io->writable.get(), !locked) << io->getPath();
    EXPECT_EQ(detector->edit_button.writable.get(), locked);
    EXPECT_EQ(detector->edit_button.value.get(), !locked);
    EXPECT_EQ(detector->update_button.writable.get(), !locked);
  };
  expect_locked(true);
  press(detector->edit_button);
  expect_locked(false);

  detector->nickname.value.set("Alpha2");
  detector->serial_number.value.set("A2");
  detector->variant.value.set("variant_high");
  detector->accessory.value.set(true);
  detector->filter_thickness.value.set(2.5);
  detector->filter_sigma.value.set(0.125);
  // Quarters are exact in binary, from 100.0 for the first channel to 131.75 for the last, so the
  // values read back from the database can be compared with EXPECT_EQ.
  for (std::size_t i = 0; i < 128; ++i) detector->calibrations[i].value.set(100.0 + 0.25 * i);
  press(detector->update_button);
  expect_locked(true);

  const SqliteWrapper::Rows rows = detector->database.query("SELECT * FROM gql_detector WHERE id = ?;", {id});
  ASSERT_EQ(rows.size(), 1u);
  const SqliteWrapper::Row& row = rows.front();
  EXPECT_EQ(SqliteWrapper::cellText(row, "nickname"), "Alpha2");
  EXPECT_EQ(SqliteWrapper::cellText(row, "serial_number"), "A2");
  // The choice is stored as a number, 1 for "variant_high", and the accessory switch as the text
  // "1" in a column named accessories.
  EXPECT_EQ(SqliteWrapper::cellInt(row, "variant"), 1);
  EXPECT_EQ(SqliteWrapper::cellText(row, "accessories"), "1");
  EXPECT_EQ(SqliteWrapper::cellReal(row, "filter_thickness"), 2.5);
  EXPECT_EQ(SqliteWrapper::cellReal(row, "filter_sigma"), 0.125);
  for (unsigned i = 0; i < 128; ++i)
    EXPECT_EQ(SqliteWrapper::cellReal(row, "calibration" + std::to_string(i)), 100.0 + 0.25 * i) << i;
  EXPECT_EQ(SqliteWrapper::cellText(row, "csv_path"), "/root/reports/kept.csv");
  EXPECT_EQ(SqliteWrapper::cellText(row, "create_time"), "2026-01-01 00:00:00");
  EXPECT_EQ(SqliteWrapper::cellText(row, "update_time"), "2026-01-02 00:00:00");
  EXPECT_EQ(slot(0).label.get(), "Alpha2#A2");

  // An update the database refuses still locks the editor again.
  ASSERT_TRUE(detector->database.exec(
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON gql_detector BEGIN SELECT RAISE(ABORT, 'read-only'); END;"));
  press(detector->edit_button);
  expect_locked(false);
  detector->filter_sigma.value.set(9.0);
  // The 9.0 stays out of the table, yet the editor has to lock: locking must not depend on the
  // write having succeeded, or the record would stay open after a database error.
  press(detector->update_button);
  expect_locked(true);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_detector WHERE filter_sigma = 9.0;"), 0);
}

// One calibration file, given by its last four lines, and what the record must hold after the
// import. The lines stand for variant, accessory, filter thickness and filter sigma in that order;
// what names the case in a failure.
struct ImportCase {
  const char* what;
  std::vector<std::string> tail;  // the lines after the 128 channels
  std::string variant;
  bool accessory;
  double thickness;
  double sigma;
};

TEST_F(GqlDetectorTest, ACalibrationFileFillsTheRecordByLinePosition) {
  // The order of the cases matters, because all of them go into the same record. In the last one
  // "2.5mm" and the empty field do not convert, so the expected 5.0 and 6.0 are the values left by
  // the case before it. Names such as "x" show that only the position of a line counts. A variant
  // other than 1 is low, and "true" is no accessory.
  const ImportCase cases[] = {
      {"low variant", {"\"Variant Type\",0", "\"Accessory\",1", "\"Filter Thickness\",2.5", "\"Filter Sigma\",0.75"},
       "variant_low", true, 2.5, 0.75},
      {"high variant", {"\"Variant Type\",1", "\"Accessory\",0", "x,4", "x,1e-3"}, "variant_high", false, 4.0, 0.001},
      {"any other code is low", {"Variant Type,high", "Accessory,true", "x,5", "x,6"}, "variant_low", false, 5.0, 6.0},
      {"unconvertible filters", {"x,1", "x,1", "x,2.5mm", "x,"}, "variant_high", true, 5.0, 6.0},
  };
  ASSERT_EQ(add("Alpha", "A1"), "Success!");
  ASSERT_TRUE(select("Alpha#A1"));
  press(detector->edit_button);
  // Each file is new for the serial number.
  double base = 0.0;
  for (const ImportCase& c : cases) {
    // A file with the hash already stored for the serial number would not be read, so each case
    // moves the channels by 1000. The last case leaves base at 4000, and the checks after the loop
    // count on that.
    base += 1000.0;
    upload(calibration_file(base, c.tail));
    EXPECT_EQ(detector->calibrations[0].value.get(), base + 1) << c.what;
    EXPECT_EQ(detector->calibrations[127].value.get(), base + 128) << c.what;
    EXPECT_EQ(detector->variant.value.get(), c.variant) << c.what;
    EXPECT_EQ(detector->accessory.value.get(), c.accessory) << c.what;
    EXPECT_EQ(detector->filter_thickness.value.get(), c.thickness) << c.what;
    EXPECT_EQ(detector->filter_sigma.value.get(), c.sigma) << c.what;
  }
  // The record is written and exported.
  const SqliteWrapper::Rows rows =
      detector->database.query("SELECT * FROM gql_detector WHERE nickname = ?;", {"Alpha"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellReal(rows.front(), "calibration127"), base + 128);
  EXPECT_EQ(SqliteWrapper::cellReal(rows.front(), "filter_thickness"), 5.0);
  // The export writes a whole number without decimals, so the text looked for is 4128 and not the
  // 4128.000000 of the uploaded file.
  EXPECT_NE(device.read("/root/reports/Alpha.csv").find("\"Channel 127\"," + std::to_string(static_cast<int>(base + 128))),
            std::string::npos);

  // A field that does not convert skips its line only; an empty line ends
  // the file there.
  std::string text = calibration_file(9000.0, {"x,0", "x,0", "x,8", "x,9"});
  text.replace(text.find("\"Channel 4\",9005.000000"), std::string("\"Channel 4\",9005.000000").size(),
               "\"Channel 4\",nine");
  // The line before already ends with a newline, so one more makes an empty line in front of
  // channel 100.
  text.replace(text.find("\"Channel 100\""), 0, "\n");
  upload(text);
  EXPECT_EQ(detector->calibrations[3].value.get(), 9004.0);
  // Channel 4 keeps the 4005 of the last case while its neighbours take 9004 and 9006: a bad field
  // costs its own line and not the rest of the file.
  EXPECT_EQ(detector->calibrations[4].value.get(), base + 5) << "the line is skipped";
  EXPECT_EQ(detector->calibrations[5].value.get(), 9006.0);
  EXPECT_EQ(detector->calibrations[99].value.get(), 9100.0);
  EXPECT_EQ(detector->calibrations[100].value.get(), base + 101) << "the import ended at the empty line";
  // The file gives 9 for the filter sigma, but that line comes after the empty one and is never
  // reached, so the 6.0 from before stays.
  EXPECT_EQ(detector->filter_sigma.value.get(), 6.0);
}

TEST_F(GqlDetectorTest, TheSameFileImportsOnceUnlessTheHashIsOverwritten) {
  ASSERT_EQ(add("Alpha", "A1"), "Success!");
  ASSERT_TRUE(select("Alpha#A1"));
  press(detector->edit_button);
  const std::string file = calibration_file(10.0, {"x,1", "x,1", "x,1", "x,1"});
  upload(file);
  ASSERT_EQ(detector->calibrations[0].value.get(), 11.0);
  const std::string hash = detector->upload_csv.file_hash.value.get();
  ASSERT_EQ(hash.size(), 64u);
  // Anything but exactly one row for the serial number gives "<rows>", which equals no hash. The
  // comparisons therefore also show that a new hash replaces the old one and adds no second row.
  const auto stored = [this] {
    const SqliteWrapper::Rows rows = detector->database.query("SELECT * FROM detector_manager WHERE serial_number = ?;", {"A1"});
    return rows.size() == 1 ? SqliteWrapper::cellText(rows.front(), "hash_string") : std::string("<rows>");
  };
  EXPECT_EQ(stored(), hash);

  // -1.0 is in none of the files and serves as a mark: it survives if the file is passed over and
  // turns back into 11.0 if it is read.
  detector->calibrations[0].value.set(-1.0);
  upload(file);
  EXPECT_EQ(detector->calibrations[0].value.get(), -1.0) << "the same file again is not read";

  detector->overwrite_hash.value.set(true);
  upload(file);
  EXPECT_EQ(detector->calibrations[0].value.get(), 11.0);
  // The import is repeated with the switch left on, to show that it stays in force and is not used
  // up by the first import.
  detector->calibrations[0].value.set(-1.0);
  upload(file);
  EXPECT_EQ(detector->calibrations[0].value.get(), 11.0) << "imported every time";
  const std::string other = calibration_file(20.0, {"x,1", "x,1", "x,1", "x,1"});
  upload(other);
  EXPECT_EQ(detector->calibrations[0].value.get(), 21.0);
  // With the switch on, the stored hash still has to follow the file. Otherwise the first file
  // would go on being taken for the last one imported.
  EXPECT_EQ(stored(), detector->upload_csv.file_hash.value.get());
  EXPECT_NE(stored(), hash);
}

TEST_F(GqlDetectorTest, TheExportReadsBackAsTheSameRecord) {
  ASSERT_EQ(add("Alpha", "A1"), "Success!");
  ASSERT_TRUE(select("Alpha#A1"));
  press(detector->edit_button);
  detector->variant.value.set("variant_high");
  detector->accessory.value.set(true);
  // One third has no finite form in decimal or binary. Reading back the same double needs enough
  // digits in the file, so this value and the sevenths in the channels would show an export that
  // rounds.
  detector->filter_thickness.value.set(1.0 / 3.0);
  detector->filter_sigma.value.set(2.5e-7);
  for (std::size_t i = 0; i < 128; ++i) detector->calibrations[i].value.set(0.1 * static_cast<double>(i) + 1.0 / 7.0);
  detector->exportCalibrationCsv();
  const std::string text = device.read("/root/reports/Alpha.csv");
  EXPECT_EQ(text.rfind("\"Name\",\"Value\"\n\"Channel 0\",", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("\n\"Channel 127\","), std::string::npos);
  EXPECT_NE(text.find("\n\"Variant Type\",1\n\"Accessory\",1\n\"Filter Thickness\","), std::string::npos);
  EXPECT_NE(text.find("\n\"Filter Sigma\",2.5e-07\n"), std::string::npos) << text.substr(text.size() - 100);

  // The values are copied before the IOs are set to zero, so the comparison after the reading is
  // with the exact doubles that were exported.
  std::vector<double> exported;
  for (const AnalogIO& io : detector->calibrations) exported.push_back(io.value.get());
  detector->variant.value.set("variant_low");
  detector->accessory.value.set(false);
  detector->filter_thickness.value.set(0.0);
  detector->filter_sigma.value.set(0.0);
  for (AnalogIO& io : detector->calibrations) io.value.set(0.0);
  // The reading stops at the single empty field after the last line.
  csv::read_file(device.path("/root/reports/Alpha.csv"), [this](std::int32_t line, std::vector<std::string>& fields) {
    // The rows go directly to readCsvRow, without the upload and its comparison of hashes. Its
    // return value is passed on, because that is how it ends the reading.
    return detector->readCsvRow(line, fields);
  });
  for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(detector->calibrations[i].value.get(), exported[i]) << i;
  EXPECT_EQ(detector->variantValue(), 1);
  EXPECT_TRUE(detector->accessory.value.get());
  EXPECT_EQ(detector->filter_thickness.value.get(), 1.0 / 3.0);
  EXPECT_EQ(detector->filter_sigma.value.get(), 2.5e-7);

  // A calibration that is no number is written "null".
  detector->calibrations[2].value.set(std::numeric_limits<double>::quiet_NaN());
  detector->exportCalibrationCsv();
  EXPECT_NE(device.read("/root/reports/Alpha.csv").find("\n\"Channel 2\",null\n"), std::string::npos);

  // The file cannot be created (a folder stands in its place): the log says
  // so, and csv_path names it already.
  ASSERT_EQ(add("Beta", "B2"), "Success!");
  ASSERT_TRUE(filesystem::create_dir(device.path("/root/reports/Beta.csv")));
  // The capture starts before the selection, since selecting a record is what sets csv_path and
  // writes the export.
  test::CapturedOutput output;
  ASSERT_TRUE(select("Beta#B2"));
  const std::vector<std::string> messages = output.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Update calibration csv: Failed to create CSV file."), 1)
      << output.text();
  EXPECT_EQ(detector->csv_path.value.get(), "/root/reports/Beta.csv");
}

TEST_F(GqlDetectorTest, UsersTextsAndCsvPathStayInTheReportsFolder) {
  // The listing taken here is compared with another at the end of the test, so a file made outside
  // by any step in between would show.
  const std::string before = device.listOutside();
  // A nickname that names another folder is made one plain name.
  ASSERT_EQ(add("../config/x", "X1"), "Success!");
  ASSERT_TRUE(select("../config/x#X1"));
  // The first dot and both slashes become "_", so "../config/x" turns into "_._config_x". With no
  // slash left, the name cannot lead out of the folder.
  EXPECT_EQ(detector->csv_path.value.get(), "/root/reports/_._config_x.csv");
  EXPECT_EQ(detector->upload_csv.target.value.get(), "/root/reports/_._config_x.csv");
  EXPECT_TRUE(filesystem::exists(device.path("/root/reports/_._config_x.csv")));
  EXPECT_FALSE(filesystem::exists(device.path("/root/config/x.csv")));

  // A link in the folder that leads out of it.
  ASSERT_EQ(::symlink((device.outside() + "/victim.txt").c_str(), device.path("/root/reports/out.csv").c_str()), 0);
  ASSERT_EQ(::symlink(device.path("/root/config").c_str(), device.path("/root/reports/config_link").c_str()), 0);
  // Each value breaks the rule in its own way: a step up to the parent, another folder, an ending
  // other than .csv, a link to a file outside, a link to a folder, a relative path, and no path at
  // all.
  const char* refused[] = {"/root/reports/../config/x.csv", "/root/config/x.csv",  "/root/reports/a.txt",
                           "/root/reports/out.csv",         "/root/reports/config_link/x.csv", "reports/x.csv",
                           ""};
  for (const char* value : refused) {
    test::CapturedOutput output;
    tick();
    detector->csv_path.value.set(value);
    // A refused value is replaced by the last good path, which is the one the selection set. Each
    // round therefore starts from the same state, and the upload target must not have moved
    // either.
    EXPECT_EQ(detector->csv_path.value.get(), "/root/reports/_._config_x.csv") << value;
    EXPECT_EQ(detector->upload_csv.target.value.get(), "/root/reports/_._config_x.csv") << value;
    int errors = 0;
    // rfind with position 0 matches only at the start of the message, so this counts the error
    // lines. One refusal has to give exactly one.
    for (const std::string& message : output.messages()) errors += message.rfind("Error: ", 0) == 0;
    EXPECT_EQ(errors, 1) << value << "\n" << output.text();
  }
  // An import through the kept path reads the file in the folder only.
  press(detector->edit_button);
  upload(calibration_file(50.0, {"x,1", "x,1", "x,1", "x,1"}));
  EXPECT_EQ(detector->calibrations[0].value.get(), 51.0);
  // A good path is taken, and the upload follows it.
  tick();
  // This name has nothing to do with the nickname: the path may be chosen freely as long as it is
  // a .csv file in the reports folder.
  detector->csv_path.value.set("/root/reports/detector_calibration.csv");
  EXPECT_EQ(detector->upload_csv.target.value.get(), "/root/reports/detector_calibration.csv");

  EXPECT_EQ(device.listOutside(), before);
  EXPECT_FALSE(filesystem::exists(device.path("/root/config/x.csv")));
  EXPECT_FALSE(filesystem::exists(device.path("/root/config/_._config_x.csv")));
}

TEST_F(GqlDetectorTest, TextsWithQuotesReachOnlyTheirOwnRow) {
  // Put into a statement as plain text, the first name would end its string too early and the
  // second would go on to drop the table. The names have to reach the database as bound values.
  const std::string names[] = {"Ion's lab", "x'; DROP TABLE gql_detector; --"};
  ASSERT_EQ(add("Plain", "P0"), "Success!");
  for (const std::string& name : names) ASSERT_EQ(add(name, name + "#1"), "Success!") << name;
  for (const std::string& name : names) {
    // The label splits at the first "#": the nickname, then the serial number.
    ASSERT_TRUE(select(name + "#" + name + "#1")) << name;
    EXPECT_EQ(detector->nickname.value.get(), name);
    EXPECT_EQ(detector->serial_number.value.get(), name + "#1");
    press(detector->edit_button);
    // The length of the name serves as a mark: 9 for the first and 31 for the second, while the
    // plain record keeps 0. A count of one for each shows that the update reached its own row and
    // no other.
    detector->filter_sigma.value.set(static_cast<double>(name.size()));
    press(detector->update_button);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_detector WHERE filter_sigma = ?;", {static_cast<double>(name.size())}), 1);
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_detector;"), 3);
  for (const std::string& name : names) {
    ASSERT_TRUE(select(name + "#" + name + "#1")) << name;
    press(detector->delete_button);
    EXPECT_EQ(detector->text_message.value.get(), "Success: Delete Detector.");
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_detector;"), 1);
  // A delete that matched too much would take this record along, so the row left over has to be
  // the plain one.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gql_detector WHERE nickname = ?;", {"Plain"}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM detector_manager;"), 0);
}

TEST_F(GqlDetectorTest, ThePage) {
  // Each call builds a new page, so a change of mode made between two calls shows in the second.
  const auto render = [this] {
    HTML page;
    detector->renderContentHTML(page);
    return page;
  };
  const HTML page = render();
  const std::string text = test::written(page);
  const std::vector<const HTML*> summaries = test::all(page, "summary");
  ASSERT_FALSE(summaries.empty());
  EXPECT_EQ(test::attr(*summaries[0], "class"), "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  const std::string summary = test::written(*summaries[0]);
  for (const ButtonIO* button : {&detector->edit_button, &detector->update_button, &detector->delete_button})
    EXPECT_NE(summary.find(button->getPath()), std::string::npos) << button->getPath();
  EXPECT_NE(summary.find("iconic"), std::string::npos);

  const std::vector<const HTML*> columns = test::all(page, "div");
  const HTML* scroll = nullptr;
  // The scrolling box has no path of its own to look for and is recognised by its style, so a
  // change of that height in the page has to be made here too.
  for (const HTML* div : columns)
    if (test::attr(*div, "style") == "max-height: 17rem;") scroll = div;
  ASSERT_NE(scroll, nullptr) << text;
  const std::string calibration = test::written(*scroll);
  const std::vector<const HTML*> halves = test::all(*scroll, "div");
  std::vector<const HTML*> half_columns;
  for (const HTML* div : halves)
    if (test::attr(*div, "class").find("width-half-fill") != std::string::npos) half_columns.push_back(div);
  ASSERT_EQ(half_columns.size(), 2u);
  const std::string first = test::written(*half_columns[0]);
  const std::string second = test::written(*half_columns[1]);
  // The closing quote is part of the search. Without it the path of the first channel, which ends
  // in calibration_1, would also be found inside calibration_10 or calibration_128.
  EXPECT_NE(first.find(detector->calibrations[0].getPath() + "\""), std::string::npos);
  EXPECT_NE(first.find(detector->calibrations[63].getPath() + "\""), std::string::npos);
  // The columns split at index 64: 0 to 63 in the first and 64 to 127 in the second. The checks on
  // both sides of the border would show a split that is off by one.
  EXPECT_EQ(first.find(detector->calibrations[64].getPath() + "\""), std::string::npos);
  EXPECT_NE(second.find(detector->calibrations[64].getPath() + "\""), std::string::npos);
  EXPECT_NE(second.find(detector->calibrations[127].getPath() + "\""), std::string::npos);
  EXPECT_NE(text.find("Calibration Data"), std::string::npos);

  bool add_section = false;
  // An enclosing section contains the text of the sections inside it. One that also holds the
  // calibration data is therefore passed over, which leaves the add section itself. The flag makes
  // the test fail if the loop finds none.
  for (const HTML* section : test::all(page, "details")) {
    const std::string written = test::written(*section);
    if (written.find("Add New Detector") == std::string::npos || written.find("Calibration Data") != std::string::npos)
      continue;
    add_section = true;
    EXPECT_EQ(test::attr(*section, "open"), "true");
    EXPECT_NE(written.find("bp5-icon-plus"), std::string::npos) << written;
    EXPECT_NE(written.find(detector->new_button.getPath()), std::string::npos);
    EXPECT_NE(written.find(detector->text_message.getPath()), std::string::npos);
  }
  EXPECT_TRUE(add_section) << text;

  // The hash switch is for developers only.
  EXPECT_NE(text.find(detector->overwrite_hash.getPath() + "\""), std::string::npos);
  root.admin.mode.value.set("product");
  EXPECT_EQ(test::written(render()).find(detector->overwrite_hash.getPath() + "\""), std::string::npos);
}

TEST_F(GqlDetectorTest, TheProductFollowsTheSelectedAndTheDeletedRecord) {
  ASSERT_EQ(add("Alpha", "A1"), "Success!");
  ASSERT_EQ(add("Beta", "B2"), "Success!");
  ASSERT_TRUE(select("Beta#B2"));
  press(detector->edit_button);
  detector->filter_thickness.value.set(3.0);
  detector->variant.value.set("variant_high");
  press(detector->update_button);
  // Going to Alpha and back makes Beta a new selection, so the values checked below come from a
  // load of the updated row, and the export is written from them as well.
  ASSERT_TRUE(select("Alpha#A1"));
  ASSERT_TRUE(select("Beta#B2"));
  const GQLDataSet::CollectedDetector& collected = product->current_data_set.collected_detector;
  const auto shown = [this] {
    std::vector<std::string> texts;
    for (const StringIO* mode : {&product->beam_plot.beam_plot_detailed.selected_detector_mode,
                                 &product->run_preset.run_preset_overview.selected_detector_mode,
                                 &product->database_workspace.database_overview.selected_detector_mode})
      texts.push_back(mode->value.get());
    return texts;
  };
  EXPECT_EQ(collected.nickname.value.get(), "Beta");
  EXPECT_EQ(collected.filter_thickness.value.get(), 3.0);
  // The collected detector holds the word for display, "High", and not the option name
  // "variant_high" that the record uses.
  EXPECT_EQ(collected.variant.value.get(), "High");
  EXPECT_EQ(shown(), std::vector<std::string>(3, "Beta#B2"));
  EXPECT_EQ(detector->csv_path.value.get(), "/root/reports/Beta.csv");
  EXPECT_NE(device.read("/root/reports/Beta.csv").find("\"Filter Thickness\",3\n"), std::string::npos);

  // Deleting the selected record: the list and the three texts follow, the
  // actual beam keeps the detector it was collected with.
  press(detector->delete_button);
  // The remembered Beta is no longer in the list, so the selection falls back to the first slot,
  // and that loads Alpha as any selection does.
  EXPECT_EQ(detector->detector_selection.getSelectedLabel(), "Alpha#A1");
  EXPECT_EQ(detector->nickname.value.get(), "Alpha");
  EXPECT_EQ(shown(), std::vector<std::string>(3, "Alpha#A1"));
  EXPECT_EQ(collected.nickname.value.get(), "Alpha") << "the selection moved to the first slot, which is a selection";

  // The deletion event alone reloads without touching the actual beam.
  ASSERT_EQ(add("Gamma", "C3"), "Success!");
  ASSERT_TRUE(select("Gamma#C3"));
  // The new sigma is written past the node, so 4.5 can reach the IO only through a reload. The
  // collected detector keeps the 0.0 it took when Gamma was selected, which tells a reload after a
  // deletion from a selection.
  ASSERT_TRUE(detector->database.exec("UPDATE gql_detector SET filter_sigma = ? WHERE nickname = ?;", {4.5, "Gamma"}));
  tick();
  detector->emit(GQLDetector::EVENT_DETECTOR_DELETED);
  EXPECT_EQ(detector->filter_sigma.value.get(), 4.5);
  EXPECT_EQ(collected.filter_sigma.value.get(), 0.0);
}

}  // namespace
