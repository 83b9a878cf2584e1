// The run-preset programs of the beam-range product, on the product itself
// in a device root of its own: programs created, listed, chosen, edited,
// updated and deleted through the editor's own IOs and buttons, the events
// the editor fires, the program choice of the run preset workspace that
// follows them, names with quotes, and the editor's page.
#include "products/gql/data-structure/RunPresetSetting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "GqlBoard.h"
#include "core/PermissionManager.h"
#include "formats/HTML.h"
#include "support/HtmlElements.h"

namespace {

using test::GqlBoard;

struct GqlProgramsTest : GqlBoard {
  RunPresetSetting* programs = nullptr;
  RunPresetSetting1* list = nullptr;
  RunPresetSetting2* details = nullptr;
  RunPresetOverview* overview = nullptr;
  // The events 6 and 10 fired on the editor, in order.
  std::vector<int> events;

  void SetUp() override {
    GqlBoard::SetUp();
    PermissionManager& permission = root.permissions();
    for (PermissionPolicy* policy : {&permission.develop, &permission.protected_, &permission.prescription})
      policy->write_permit.init();
    make();
    programs = &product->run_preset_settings;
    list = &programs->run_preset_config1;
    details = &programs->run_preset_config2;
    overview = &product->run_preset.run_preset_overview;
    programs->get(EVENT_VALUE_CHANGED).connect([this] { events.push_back(6); });
    programs->get(RunPresetSetting::EVENT_RUN_PRESET_DELETED).connect([this] { events.push_back(10); });
  }

  void press(ButtonIO& button) {
    tick();
    button.value.set(false);
    tick();
    button.value.set(true);
  }
  // A program through the add section; the message it left.
  std::string create(const std::string& name, double count) {
    tick();
    programs->run_preset_name_add.value.set(name);
    tick();
    programs->number_of_beam_runs_add.value.set(count);
    press(programs->new_button);
    return programs->text_message.value.get();
  }
  void selectRow(int row) {
    tick();
    list->selected_row_index.value.set(row);
  }
  // The stored row of that name, empty when none.
  SqliteWrapper::Rows stored(const std::string& name) {
    return programs->database.query("SELECT * FROM run_preset_rule WHERE run_preset_name = ?;", {name});
  }
  int storedCount() {
    const SqliteWrapper::Rows rows = programs->database.query("SELECT COUNT(*) AS n FROM run_preset_rule;");
    return rows.empty() ? -1 : SqliteWrapper::cellInt(rows.front(), "n", -1);
  }
  ButtonIO& option(std::size_t k) {
    return *dynamic_cast<ButtonIO*>(overview->run_preset_mode.findChild("ktsw_detector_" + std::to_string(k)));
  }
  std::vector<std::string> optionLabels() {
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < RunPresetOverview::kOptionSlots; ++k)
      if (!option(k).hidden.get()) labels.push_back(option(k).label.get());
    return labels;
  }
};

TEST_F(GqlProgramsTest, TheBeamCountIsKeptBetweenOneAndTenAndClearsTheMessage) {
  EXPECT_EQ(programs->number_of_beam_runs_add.value.get(), 1.0);
  const struct {
    double typed;
    double kept;
  } cases[] = {{0, 1}, {25, 10}, {-3, 1}, {10, 10}, {1, 1}, {4.5, 4.5}, {std::numeric_limits<double>::quiet_NaN(), 1}};
  for (const auto& c : cases) {
    tick();
    programs->text_message.value.set("Success!");
    tick();
    programs->number_of_beam_runs_add.value.set(c.typed);
    EXPECT_EQ(programs->number_of_beam_runs_add.value.get(), c.kept) << c.typed;
    EXPECT_EQ(programs->text_message.value.get(), "") << c.typed;
  }
  // A count of 4.5 makes a program of 4 beams.
  EXPECT_EQ(create("Half", 4.5), "Success!");
  ASSERT_EQ(stored("Half").size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellInt(stored("Half").front(), "beam_number"), 4);
}

TEST_F(GqlProgramsTest, CreatingReportsInTheMessageAndFiresTheChange) {
  EXPECT_EQ(create("Alpha", 3), "Success!");
  const SqliteWrapper::Rows rows = stored("Alpha");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellInt(rows.front(), "beam_number"), 3);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(SqliteWrapper::cellReal(rows.front(), "data" + std::to_string(i), -1.0), 0.0) << i;
  EXPECT_EQ(list->run_preset_name.value.get(), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(events, std::vector<int>{6});

  // A second program of the same name inserts nothing.
  EXPECT_EQ(create("Alpha", 5), "Fail: Existing Run Preset Name or serial number.");
  EXPECT_EQ(storedCount(), 1);
  EXPECT_EQ(SqliteWrapper::cellInt(stored("Alpha").front(), "beam_number"), 3);
  // Changing the name clears the message; an empty name is refused.
  tick();
  programs->run_preset_name_add.value.set("");
  EXPECT_EQ(programs->text_message.value.get(), "");
  press(programs->new_button);
  EXPECT_EQ(programs->text_message.value.get(), "Fail: Empty Run Preset Name or wrong number.");
  EXPECT_EQ(storedCount(), 1);
  EXPECT_EQ(events, (std::vector<int>{6, 6, 6}));

  // The database refusing the insert.
  ASSERT_TRUE(programs->database.exec(
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON run_preset_rule BEGIN SELECT RAISE(ABORT, 'full'); END;"));
  EXPECT_EQ(create("Beta", 2), "SQL error");
  EXPECT_EQ(storedCount(), 1);
}

TEST_F(GqlProgramsTest, TheListIsStoredLastNameFirstAndARowChoosesItsProgram) {
  for (const char* name : {"Beta", "Gamma", "Alpha"}) ASSERT_EQ(create(name, 2), "Success!");
  ASSERT_TRUE(programs->database.exec(
      "UPDATE run_preset_rule SET beam_number = 3, data0 = 70.5, data1 = 100, data2 = 150.25, data3 = 9 "
      "WHERE run_preset_name = 'Alpha';"));
  list->loadRunPresets();
  EXPECT_EQ(list->run_preset_name.value.get(), (std::vector<std::string>{"Gamma", "Beta", "Alpha"}));
  EXPECT_EQ(list->number_of_beams.value.get(), (std::vector<double>{2, 2, 3}));
  EXPECT_EQ(list->rows.value.get(), 3u);
  // Nothing loaded before a row is chosen.
  EXPECT_EQ(details->rows.value.get(), 0u);
  EXPECT_EQ(details->id_number.value.get(), 0);

  // Shown reversed: row 0 is Alpha, with the energies of its three beams.
  selectRow(0);
  EXPECT_EQ(programs->selected_run_preset_name.value.get(), "Alpha");
  EXPECT_EQ(details->nominal_energy.value.get(), (std::vector<double>{70.5, 100, 150.25}));
  EXPECT_EQ(details->rows.value.get(), 3u);
  EXPECT_EQ(details->id_number.value.get(), SqliteWrapper::cellInt(stored("Alpha").front(), "id"));
  selectRow(2);
  EXPECT_EQ(programs->selected_run_preset_name.value.get(), "Gamma");
  EXPECT_EQ(details->nominal_energy.value.get(), (std::vector<double>{0, 0}));
  // A row beyond the list, or none, changes nothing.
  for (int row : {3, -1, 40}) {
    selectRow(row);
    EXPECT_EQ(programs->selected_run_preset_name.value.get(), "Gamma") << row;
  }
  EXPECT_EQ(details->id_number.value.get(), SqliteWrapper::cellInt(stored("Gamma").front(), "id"));
}

TEST_F(GqlProgramsTest, EditUnlocksTheTablesAndUpdateWritesTheChosenRow) {
  ASSERT_EQ(create("Alpha", 2), "Success!");
  ASSERT_EQ(create("Beta", 5), "Success!");
  ASSERT_TRUE(programs->database.exec(
      "UPDATE run_preset_rule SET data0 = 1, data1 = 2, data2 = 3, data3 = 4, data4 = 5, data5 = 6, data6 = 7, "
      "data7 = 8, data8 = 9, data9 = 10;"));
  const auto expect_editing = [this](bool editing) {
    EXPECT_EQ(programs->edit_button.writable.get(), !editing);
    EXPECT_EQ(programs->update_button.writable.get(), editing);
    EXPECT_EQ(programs->numbers_of_sample.writable.get(), editing);
    EXPECT_EQ(list->cell_editable.value.get(), editing);
    EXPECT_EQ(details->cell_editable.value.get(), editing);
  };
  expect_editing(false);
  selectRow(0);  // Alpha, shown first
  ASSERT_EQ(programs->selected_run_preset_name.value.get(), "Alpha");
  const int alpha = details->id_number.value.get();
  press(programs->edit_button);
  expect_editing(true);
  events.clear();

  // The cells as the browser edits them: the name and count of the row, and
  // two energies for three beams.
  tick();
  list->run_preset_name.value.set(std::vector<std::string>{"Beta", "Alpha 2"});
  list->number_of_beams.value.set(std::vector<double>{5, 3.7});
  details->nominal_energy.value.set(std::vector<double>{70.25, 110.5});
  press(programs->update_button);
  expect_editing(false);
  EXPECT_EQ(events, std::vector<int>{6});
  const SqliteWrapper::Rows rows = programs->database.query("SELECT * FROM run_preset_rule WHERE id = ?;", {alpha});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(SqliteWrapper::cellText(rows.front(), "run_preset_name"), "Alpha 2");
  EXPECT_EQ(SqliteWrapper::cellInt(rows.front(), "beam_number"), 3);
  const double written[] = {70.25, 110.5, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int j = 0; j < 10; ++j)
    EXPECT_EQ(SqliteWrapper::cellReal(rows.front(), "data" + std::to_string(j), -1.0), written[j]) << j;
  // The other program is untouched.
  EXPECT_EQ(SqliteWrapper::cellReal(stored("Beta").front(), "data9"), 10.0);

  // More than ten beams: nothing written, still editing, no event.
  press(programs->edit_button);
  expect_editing(true);
  events.clear();
  tick();
  list->number_of_beams.value.set(std::vector<double>{5, 11});
  press(programs->update_button);
  expect_editing(true);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(SqliteWrapper::cellInt(programs->database.query("SELECT * FROM run_preset_rule WHERE id = ?;", {alpha}).front(),
                                   "beam_number"),
            3);

  // Fewer than one beam, a count that is no number, or no row chosen:
  // nothing written, and editing ends.
  const struct {
    const char* what;
    double count;
    int row;
  } refused[] = {{"no beam", 0, 0}, {"no number", std::numeric_limits<double>::quiet_NaN(), 0}, {"no row", 4, -1},
                 {"a row beyond the list", 4, 2}};
  for (const auto& c : refused) {
    if (programs->edit_button.writable.get()) press(programs->edit_button);
    tick();
    list->number_of_beams.value.set(std::vector<double>{5, c.count});
    selectRow(c.row);
    events.clear();
    press(programs->update_button);
    expect_editing(false);
    EXPECT_EQ(events, std::vector<int>{6}) << c.what;
    EXPECT_EQ(SqliteWrapper::cellInt(
                  programs->database.query("SELECT * FROM run_preset_rule WHERE id = ?;", {alpha}).front(), "beam_number"),
              3)
        << c.what;
  }
  // After all that, Edit is a press again.
  press(programs->edit_button);
  expect_editing(true);
}

TEST_F(GqlProgramsTest, DeletingRefreshesTheListAndFiresTheChangeThenTheDeletion) {
  for (const char* name : {"Alpha", "Beta", "Gamma"}) ASSERT_EQ(create(name, 2), "Success!");
  selectRow(1);  // Beta
  ASSERT_EQ(programs->selected_run_preset_name.value.get(), "Beta");
  events.clear();
  press(programs->delete_button);
  EXPECT_TRUE(stored("Beta").empty());
  EXPECT_EQ(list->run_preset_name.value.get(), (std::vector<std::string>{"Gamma", "Alpha"}));
  EXPECT_EQ(list->rows.value.get(), 2u);
  EXPECT_EQ(list->selected_row_index.value.get(), -1);
  EXPECT_EQ(details->rows.value.get(), 0u);
  EXPECT_TRUE(details->nominal_energy.value.get().empty());
  EXPECT_EQ(details->id_number.value.get(), 0);
  EXPECT_EQ(events, (std::vector<int>{6, 10}));

  // With id_number 0 no row goes, not even one whose id is 0; the list is
  // still refreshed and both events fire.
  ASSERT_TRUE(programs->database.exec(
      "INSERT INTO run_preset_rule (id, run_preset_name, beam_number) VALUES (0, 'Zero', 1);"));
  events.clear();
  press(programs->delete_button);
  EXPECT_EQ(storedCount(), 3);
  EXPECT_EQ(list->run_preset_name.value.get(), (std::vector<std::string>{"Zero", "Gamma", "Alpha"}));
  EXPECT_EQ(events, (std::vector<int>{6, 10}));

  // Deleting the only program empties the list; the details stay as loaded.
  ASSERT_TRUE(programs->database.exec("DELETE FROM run_preset_rule WHERE run_preset_name <> 'Alpha';"));
  list->loadRunPresets();
  selectRow(0);
  ASSERT_EQ(programs->selected_run_preset_name.value.get(), "Alpha");
  const int alpha = details->id_number.value.get();
  ASSERT_NE(alpha, 0);
  press(programs->delete_button);
  EXPECT_EQ(storedCount(), 0);
  EXPECT_TRUE(list->run_preset_name.value.get().empty());
  EXPECT_TRUE(list->number_of_beams.value.get().empty());
  EXPECT_EQ(list->rows.value.get(), 0u);
  EXPECT_EQ(details->id_number.value.get(), alpha);
  EXPECT_EQ(details->nominal_energy.value.get(), (std::vector<double>{0, 0}));
  EXPECT_EQ(details->rows.value.get(), 2u);
}

TEST_F(GqlProgramsTest, TheProgramChoiceFollowsTheStoredPrograms) {
  // Nothing stored: every slot hidden and unnamed, the first chosen.
  EXPECT_TRUE(optionLabels().empty());
  EXPECT_EQ(overview->run_preset_mode.value.get(), "ktsw_detector_0");

  // Each create refills the choice, in name order.
  for (const char* name : {"Gamma", "Alpha", "Beta"}) ASSERT_EQ(create(name, 2), "Success!");
  EXPECT_EQ(optionLabels(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  for (std::size_t k = 3; k < RunPresetOverview::kOptionSlots; ++k) {
    EXPECT_TRUE(option(k).hidden.get()) << k;
    EXPECT_EQ(option(k).label.get(), "") << k;
  }
  // The stored choice is selected again; an unknown one gives the first
  // option; with no choice stored every unnamed slot matches and the last
  // one stays.
  const struct {
    const char* chosen;
    const char* selected;
  } choices[] = {{"Gamma", "ktsw_detector_2"}, {"Beta", "ktsw_detector_1"}, {"Omega", "ktsw_detector_0"},
                 {"", "ktsw_detector_9"}};
  for (const auto& c : choices) {
    tick();
    overview->selected_run_preset_mode.value.set(c.chosen);
    overview->loadRunPresetOptions();
    EXPECT_EQ(overview->run_preset_mode.value.get(), c.selected) << c.chosen;
  }

  // Deleting a program refills it too.
  tick();
  overview->selected_run_preset_mode.value.set("Gamma");
  selectRow(1);  // Beta
  press(programs->delete_button);
  EXPECT_EQ(optionLabels(), (std::vector<std::string>{"Alpha", "Gamma"}));
  EXPECT_EQ(overview->run_preset_mode.value.get(), "ktsw_detector_1");

  // With no program stored the options and the value stay as they were.
  ASSERT_TRUE(programs->database.exec("DELETE FROM run_preset_rule;"));
  overview->loadRunPresetOptions();
  EXPECT_EQ(optionLabels(), (std::vector<std::string>{"Alpha", "Gamma"}));
  EXPECT_EQ(overview->run_preset_mode.value.get(), "ktsw_detector_1");

  // Twelve programs: the first ten names take the ten slots.
  for (int i = 11; i >= 0; --i) {
    char name[8];
    std::snprintf(name, sizeof name, "P%02d", i);
    ASSERT_EQ(create(name, 1), "Success!");
  }
  std::vector<std::string> first_ten;
  for (int i = 0; i < 10; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "P%02d", i);
    first_ten.emplace_back(name);
  }
  EXPECT_EQ(optionLabels(), first_ten);
  // The choice follows the options: P11, first alone and then kept, fell
  // out of the slots when P01 came, so the first option, P01, was chosen,
  // and P00 moved it to the second slot.
  EXPECT_EQ(overview->selected_run_preset_mode.value.get(), "P01");
  EXPECT_EQ(overview->run_preset_mode.value.get(), "ktsw_detector_1");
}

TEST_F(GqlProgramsTest, NamesWithQuotesStayOneName) {
  const std::string names[] = {"Day's run", "x'); DELETE FROM run_preset_rule; --"};
  ASSERT_EQ(create("Keep", 1), "Success!");
  for (const std::string& name : names) ASSERT_EQ(create(name, 2), "Success!") << name;
  EXPECT_EQ(storedCount(), 3);
  EXPECT_EQ(create("Day's run", 4), "Fail: Existing Run Preset Name or serial number.");
  // Shown in name order: "Day's run", "Keep", "x'); ...".
  EXPECT_EQ(list->run_preset_name.value.get(), (std::vector<std::string>{names[1], "Keep", names[0]}));
  EXPECT_EQ(optionLabels(), (std::vector<std::string>{names[0], "Keep", names[1]}));
  tick();
  overview->selected_run_preset_mode.value.set(names[0]);
  overview->loadRunPresetOptions();
  EXPECT_EQ(overview->run_preset_mode.getSelectedLabel(), names[0]);

  // Chosen and updated under its own name.
  selectRow(0);
  ASSERT_EQ(programs->selected_run_preset_name.value.get(), names[0]);
  const int id = details->id_number.value.get();
  EXPECT_NE(id, 0);
  press(programs->edit_button);
  tick();
  details->nominal_energy.value.set(std::vector<double>{80, 90});
  press(programs->update_button);
  EXPECT_EQ(SqliteWrapper::cellReal(stored(names[0]).front(), "data1"), 90.0);
  selectRow(2);
  ASSERT_EQ(programs->selected_run_preset_name.value.get(), names[1]);
  press(programs->delete_button);
  EXPECT_TRUE(stored(names[1]).empty());
  EXPECT_EQ(storedCount(), 2);
  selectRow(0);  // "Day's run", still shown first
  ASSERT_EQ(programs->selected_run_preset_name.value.get(), names[0]);
  press(programs->delete_button);
  EXPECT_EQ(list->run_preset_name.value.get(), std::vector<std::string>{"Keep"});
}

TEST_F(GqlProgramsTest, ThePage) {
  HTML page;
  programs->renderContentHTML(page);
  const std::string text = test::written(page);
  const std::vector<const HTML*> sections = test::all(page, "details");
  ASSERT_EQ(sections.size(), 3u) << text;
  // The manager section holds the configuration and the add section.
  const HTML& manager = *sections[0];
  EXPECT_EQ(test::attr(manager, "open"), "true");
  EXPECT_EQ(manager.child(0).text(), "Run Preset Manager");
  EXPECT_EQ(test::all(manager.child(0), "span").size(), 0u) << "no icon";

  const HTML& configuration = *sections[1];
  EXPECT_EQ(test::attr(configuration, "open"), "true");
  const HTML& summary = configuration.child(0);
  EXPECT_EQ(summary.tag(), "summary");
  EXPECT_EQ(test::attr(summary, "class"), "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  ASSERT_EQ(summary.childCount(), 5u);
  EXPECT_EQ(test::attr(summary.child(0), "class"), "pointer-none bp5-icon bp5-icon-cog");
  EXPECT_EQ(summary.child(1).text(), "Configuration");
  EXPECT_EQ(test::attr(summary.child(1), "class"), "bp5-label grow-1");
  const ButtonIO* buttons[] = {&programs->edit_button, &programs->update_button, &programs->delete_button};
  for (std::size_t i = 0; i < 3; ++i) {
    const HTML& button = summary.child(2 + i);
    EXPECT_NE(test::written(button).find(buttons[i]->getPath()), std::string::npos) << buttons[i]->getPath();
    EXPECT_NE(test::attr(button, "class").find("x-compact"), std::string::npos);
    EXPECT_EQ(test::attr(button, "iconic"), "true");
  }
  const HTML& samples = configuration.child(1);
  EXPECT_NE(test::written(samples).find(programs->numbers_of_sample.getPath()), std::string::npos);
  EXPECT_EQ(test::attr(samples, "class"), "bp5-form-group bp5-inline compact margin-05");
  const HTML& halves = configuration.child(2);
  EXPECT_EQ(test::attr(halves, "class"), "row gaps-row align-normal justify-between");
  ASSERT_EQ(halves.childCount(), 2u);
  const char* legends[] = {"Run Presets", "Beam Runs"};
  const VectorIOTable* tables[] = {list, details};
  for (std::size_t i = 0; i < 2; ++i) {
    const HTML& half = halves.child(i);
    EXPECT_EQ(test::attr(half, "class"), "column gaps-column margin-05");
    EXPECT_EQ(test::attr(half, "style"), "width: 50%;");
    const HTML& fieldset = half.child(0);
    EXPECT_EQ(fieldset.tag(), "fieldset");
    EXPECT_EQ(fieldset.child(0).text(), legends[i]);
    EXPECT_EQ(test::attr(fieldset.child(1), "style"), "height: 8.3rem;");
    const HTML& table = fieldset.child(1).child(0);
    EXPECT_EQ(table.tag(), "x-vector-table");
    EXPECT_EQ(test::attr(table, "rows-path"), tables[i]->rows.getPath());
    EXPECT_EQ(test::attr(table, "header-column-height"), "30");
  }
  const HTML& list_table = halves.child(0).child(0).child(1).child(0);
  EXPECT_EQ(test::attr(list_table, "reverse"), "true");
  EXPECT_EQ(test::attr(list_table, "selected-row-index"), list->selected_row_index.getPath());
  EXPECT_EQ(test::attr(list_table, "column-count"), "2");
  EXPECT_EQ(test::attr(list_table, "column-widths"), "[100, 60]");
  const std::string listed = test::written(list_table);
  EXPECT_LT(listed.find(list->run_preset_name.getPath() + "\""), listed.find(list->number_of_beams.getPath() + "\""));
  const HTML& details_table = halves.child(1).child(0).child(1).child(0);
  EXPECT_EQ(test::attr(details_table, "reverse"), "<absent>");
  EXPECT_EQ(test::attr(details_table, "selected-row-index"), "<absent>");
  EXPECT_EQ(test::attr(details_table, "column-widths"), "[140]");
  EXPECT_NE(test::written(details_table).find(details->nominal_energy.getPath() + "\""), std::string::npos);

  const HTML& add = *sections[2];
  EXPECT_EQ(&manager.child(manager.childCount() - 1), &add);
  EXPECT_EQ(test::attr(add, "open"), "true");
  const std::string added = test::written(add);
  EXPECT_NE(added.find("bp5-icon-plus"), std::string::npos);
  EXPECT_NE(added.find("Add New Run Preset"), std::string::npos);
  for (const IOBase* io : std::initializer_list<const IOBase*>{&programs->run_preset_name_add,
                                                               &programs->number_of_beam_runs_add,
                                                               &programs->text_message, &programs->new_button})
    EXPECT_NE(added.find(io->getPath() + "\""), std::string::npos) << io->getPath();
  const HTML& message = add.child(3);
  EXPECT_NE(test::written(message).find(programs->text_message.getPath()), std::string::npos);
  EXPECT_EQ(test::attr(message, "style"), "width: 100%; align-self: center;");
  const HTML& create_row = add.child(4);
  EXPECT_EQ(test::attr(create_row, "class"), "row gaps justify-center");
  EXPECT_NE(test::attr(create_row.child(0), "class").find("bp5-intent-success compact"), std::string::npos);
}

}  // namespace
